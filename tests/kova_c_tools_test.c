/* A host program in C that loads libkova.so with dlopen, takes a client
 * handle and reaches the support library only through the handle's tools
 * table (kova/kova_tools.h): logging, time, options, files, strings, streams,
 * sockets, hashing, the task queue, character sets, hex, zlib and JSON.
 *
 * Runs with TZ=UTC, so local times have fixed instants; the library's log
 * goes to a scratch folder through KOVA_LOG_DIR.
 *
 * Usage: kova_c_tools_test path/to/libkova.so */
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "c_host.h"
#include "kova/kova.h"
#include "kova/kova_tools.h"

/* Filled once by mkdtemp in main and exported as KOVA_LOG_DIR, so check_logging finds the day's
   log under it and check_files builds its tree under it; 64 bytes hold the 24-character template
   and its terminator. */
static char g_dir[64]; /* the scratch folder */

/* Reads a whole file into a NUL-terminated text the caller frees; NULL when
 * it cannot be read. */
static char* slurp(const char* path) {
  FILE* fp = fopen(path, "rb");
  if (!fp) return NULL;
  char* text = NULL;
  size_t len = 0;
  char chunk[4096];
  size_t n;
  /* Reads in 4096-byte chunks and grows the buffer by each chunk plus one byte, so the text stays
     terminated after every append; an empty file leaves text NULL and so reads the same as one
     that cannot be opened. */
  while ((n = fread(chunk, 1, sizeof chunk, fp)) > 0) {
    char* grown = realloc(text, len + n + 1);
    if (!grown) break;
    text = grown;
    memcpy(text + len, chunk, n);
    len += n;
    text[len] = '\0';
  }
  fclose(fp);
  return text;
}

/* Returns 1 when tail is a suffix of text; the a >= b test keeps text + a - b inside the string,
   so "abc" against "wxyz" gives 0 without comparing. */
static int ends_with(const char* text, const char* tail) {
  size_t a = strlen(text), b = strlen(tail);
  return a >= b && strcmp(text + a - b, tail) == 0;
}

static void check_logging(const kova_tools_t* t) {
  CHECK(t->log_get() != NULL);
  /* The check below expects this entry to appear as "error*|tools host says 42", with the
     arguments formatted into the text. */
  t->log(__FILE__, __LINE__, __func__, KOVA_LOG_ERROR, 1, "tools host says %d", 42);
  /* log_data takes its text by length: 13 is the byte count of "raw-data-line", which needs no
     terminator. */
  t->log_data(__FILE__, __LINE__, __func__, KOVA_LOG_INFO, 0, "raw-data-line", 13);

  /* The day's file: <dir>/YYYY/YYYYMMDD/<program>_YYYYMMDD.txt. */
  int y = 0, mo = 0, d = 0;
  /* Only the date is wanted, so the hour, minute and second outputs are passed as NULL. */
  CHECK(t->time_to_fields((int64_t)time(NULL), &y, &mo, &d, NULL, NULL, NULL) == 1);
  char path[256];
  /* On 2021-05-19, for example, this gives <g_dir>/2021/20210519/kova_c_tools_test_20210519.txt. */
  snprintf(path, sizeof path, "%s/%04d/%04d%02d%02d/kova_c_tools_test_%04d%02d%02d.txt", g_dir, y,
           y, mo, d, y, mo, d);
  char* text = slurp(path);
  CHECK(text != NULL);
  if (!text) return;
  /* Entries are matched as substrings, so whatever else each line carries does not matter;
     "[kova_c_tools_test.c:" is the file name given through __FILE__ above. */
  CHECK(strstr(text, "error*|tools host says 42") != NULL);
  CHECK(strstr(text, "[kova_c_tools_test.c:") != NULL);
  CHECK(strstr(text, "raw-data-line") != NULL);
  free(text);
}

static void check_time(const kova_tools_t* t) {
  /* 18766 days of 86400 s give 1621382400, and 7*3600 + 27*60 + 56 = 26876 s more give 1621409276;
     TZ=UTC makes local and UTC fields agree. */
  const int64_t s = 1621409276; /* 2021-05-19 07:27:56 UTC */
  CHECK(t->fields_to_time(2021, 5, 19, 7, 27, 56) == s);
  /* A year before 1900 and a month of 13 both give 0, so 0 is the failure value here. */
  CHECK(t->fields_to_time(1899, 12, 31, 0, 0, 0) == 0);
  CHECK(t->fields_to_time(2021, 13, 1, 0, 0, 0) == 0);
  int y, mo, d, h, mi, se, ms;
  CHECK(t->time_to_fields(s, &y, &mo, &d, &h, &mi, &se) == 1);
  CHECK(y == 2021 && mo == 5 && d == 19 && h == 7 && mi == 27 && se == 56);

  char text[32];
  /* len goes in as the room in text and comes back as the length written: 20 bytes hold the 19
     characters and the terminator. */
  int len = 20;
  CHECK(t->format_time(s, text, &len) == 1 && len == 19 &&
        strcmp(text, "2021-05-19 07:27:56") == 0);
  len = 19; /* no room for the terminator */
  /* One byte short, the call fails and sets len to 0 instead of leaving a cut text. */
  CHECK(t->format_time(s, text, &len) == 0 && len == 0);
  CHECK(t->parse_time("2021-05-19 07:27:56", -1) == s);
  /* A length of -1 reads up to the terminator; both the ISO form and the ctime-like form give the
     same second. */
  CHECK(t->parse_time("Wed May 19 07:27:56 2021", -1) == s);
  CHECK(t->parse_time("not a time", -1) == 0);

  int64_t when = 0;
  /* Datetimes are milliseconds: s * 1000 + 123 = 1621409276123. */
  CHECK(t->datetime_make(&when, 2021, 5, 19, 7, 27, 56, 123) == 1 && when == s * 1000 + 123);
  /* Hour 24 is refused and the output is set to 0, not left at its earlier value. */
  CHECK(t->datetime_make(&when, 2021, 5, 19, 24, 0, 0, 0) == 0 && when == 0);
  CHECK(t->datetime_info(s * 1000 + 123, &y, &mo, &d, &h, &mi, &se, &ms) == 1);
  CHECK(y == 2021 && h == 7 && se == 56 && ms == 123);
  len = sizeof text;
  CHECK(t->datetime_to_str(s * 1000 + 123, text, &len) == 1 && len == 23 &&
        strcmp(text, "2021-05-19 07:27:56.123") == 0);
  CHECK(t->datetime_from_str("2021-05-19 07:27:56.123", -1) == s * 1000 + 123);
  /* With length 10 only "2021-05-19" is read, giving midnight: (1621409276 - 26876) * 1000 =
     1621382400000. */
  CHECK(t->datetime_from_str("2021-05-19 07:27:56.123", 10) ==
        (s - (7 * 3600 + 27 * 60 + 56)) * 1000);

  int64_t now = 0;
  /* datetime_now both stores into now and returns the same value. */
  CHECK(t->datetime_now(&now) == now);
  CHECK(llabs(now - (int64_t)time(NULL) * 1000) < 5000);

  uint64_t us0 = t->perf_count_us();
  uint32_t ms0 = t->tick_count_ms();
  t->sleep_ms(20);
  /* The tick check allows 19 ms for a 20 ms sleep, one millisecond below what the microsecond
     counter must show. */
  CHECK(t->perf_count_us() - us0 >= 20000);
  CHECK(t->tick_count_ms() - ms0 >= 19);
}

static void check_options(const kova_tools_t* t) {
  /* Options come in three shapes: "--port 8080" with the value in the next argument, "-name=abc"
     joined, and "/big 9000000000"; that last value does not fit 32 bits, so it is read through
     arg_get_int64. */
  const char* argv[] = {"prog", "--port", "8080", "-name=abc", "/big", "9000000000", "-v", "yes"};
  const int argc = (int)(sizeof argv / sizeof argv[0]);
  int32_t port = 0;
  CHECK(t->arg_get_int(argc, argv, "port", &port) == 1 && port == 8080);
  const char* value = NULL;
  size_t len = 0;
  CHECK(t->arg_get_str(argc, argv, "name", &value, &len) == 1 && len == 3 &&
        memcmp(value, "abc", 3) == 0);
  int64_t big = 0;
  CHECK(t->arg_get_int64(argc, argv, "big", &big) == 1 && big == 9000000000LL);
  CHECK(t->arg_get_bool(argc, argv, "v", 0) == 1);
  /* port starts at 7 so the next check shows that a missing option clears the output to 0. */
  port = 7;
  CHECK(t->arg_get_int(argc, argv, "absent", &port) == 0 && port == 0);
  CHECK(t->arg_get_str(argc, argv, "absent", &value, &len) == 0 && value == NULL && len == 0);
}

static void check_files(const kova_tools_t* t) {
  char dir[128], file[160], top[128];
  snprintf(top, sizeof top, "%s/a", g_dir);
  snprintf(dir, sizeof dir, "%s/a/b/c", g_dir);
  snprintf(file, sizeof file, "%s/f.txt", dir);
  /* One call creates the nested a/b/c. */
  CHECK(t->make_dir(dir) == 1);
  CHECK(t->is_dir(dir) == 1 && t->is_dir_empty(dir) == 1 && t->is_file(dir) == 0);

  FILE* fp = fopen(file, "wb");
  CHECK(fp != NULL);
  if (!fp) return;
  CHECK(t->fp_write_all(fp, "hello ", 6) == 6);
  /* With a length of 0, fp_write_all returns -22 while fp_write returns 0; fp_write returns 1 for
     a full write. */
  CHECK(t->fp_write_all(fp, "x", 0) == -22);
  CHECK(t->fp_write(fp, "world", 5) == 1);
  CHECK(t->fp_write(fp, "world", 0) == 0);
  fclose(fp);
  /* "hello " (6 bytes) plus "world" (5 bytes) gives 11. */
  CHECK(t->get_file_size2(file) == 11);
  CHECK(t->is_file(file) == 1 && t->is_dir(file) == 0 && t->is_dir_empty(dir) == 0);
  CHECK(t->file_delete(file) == 1 && t->is_file(file) == 0);
  CHECK(t->get_file_size2(file) == -1);
  /* Deleting the top folder removes a together with the b and c below it. */
  CHECK(t->dir_delete(top) == 1 && t->is_dir(top) == 0);

  /* Backslashes are turned into slashes in place, so the path must be a writable array. */
  char path[] = "x\\y\\z";
  t->path_normalise(path);
  CHECK(strcmp(path, "x/y/z") == 0);

  char exe[512], exe_dir[512], cwd[512], here[512];
  int n = t->get_exe_path(exe, sizeof exe);
  /* The return value is the length written, and the executable's path ends in this program's name. */
  CHECK(n > 0 && n == (int)strlen(exe) && ends_with(exe, "/kova_c_tools_test"));
  char small[4];
  /* A 4-byte buffer is too small: the call returns 0 and leaves an empty text. */
  CHECK(t->get_exe_path(small, sizeof small) == 0 && small[0] == '\0');
  n = t->get_exe_dir(exe_dir, sizeof exe_dir, 1);
  /* With the last argument 1 the folder keeps its trailing slash and is a prefix of the executable
     path; with 0 it has none. */
  CHECK(n > 0 && exe_dir[n - 1] == '/' && strncmp(exe, exe_dir, (size_t)n) == 0);
  n = t->get_exe_dir(exe_dir, sizeof exe_dir, 0);
  CHECK(n > 0 && exe_dir[n - 1] != '/');
  CHECK(getcwd(here, sizeof here) != NULL);
  CHECK(t->get_cur_dir(cwd, sizeof cwd, 0) > 0 && strcmp(cwd, here) == 0);
}

static void check_strings(const kova_tools_t* t) {
  char out[32];
  CHECK(strcmp(t->double_to_str(0.1, out, sizeof out), "0.1") == 0);
  CHECK(strcmp(t->double_to_str(-2.5, out, sizeof out), "-2.5") == 0);
  CHECK(t->is_digits("0123", 4) == 1 && t->is_digits("01x3", 4) == 0 && t->is_digits("", 0) == 0);

  char text[] = "a, b ,c";
  char* items[4];
  int count = 4;
  /* count goes in as the room in items (4) and comes back as the number found (3); the spaces
     around "b" are dropped. */
  CHECK(t->to_array(text, ",", items, &count) == 1 && count == 3);
  CHECK(count == 3 && strcmp(items[0], "a") == 0 && strcmp(items[1], "b") == 0 &&
        strcmp(items[2], "c") == 0);

  kova_str_pair_t pairs[4];
  count = 4;
  /* The pairs are pointer and length with no terminator, so pairs[1] is compared by length: with
     flag 1 as passed, " k2 " comes back as the two bytes "k2". */
  CHECK(t->split_to_array("k1; k2 ;k3", -1, ";", 1, pairs, &count) == 1 && count == 3);
  CHECK(pairs[1].len == 2 && memcmp(pairs[1].ptr, "k2", 2) == 0);

  int values[4];
  count = 4;
  CHECK(t->to_int_array("1, -2,3", -1, ",", 1, values, &count) == 1 && count == 3);
  CHECK(values[0] == 1 && values[1] == -2 && values[2] == 3);
  count = 4;
  /* One item that is not a number fails the whole call. */
  CHECK(t->to_int_array("1,x", -1, ",", 1, values, &count) == 0);

  int len = sizeof out;
  /* 5 bytes make two 3-byte groups, 8 characters with one '=' of padding. */
  CHECK(t->base64_encode("hello", 5, 0, out, &len) == 1 && len == 8 &&
        strcmp(out, "aGVsbG8=") == 0);
  char back[16];
  len = sizeof back;
  CHECK(t->base64_decode("aGVsbG8=", 8, back, &len) == 1 && len == 5 &&
        memcmp(back, "hello", 5) == 0);

  unsigned char bytes[64], copy[64];
  for (int i = 0; i < 64; ++i) bytes[i] = copy[i] = (unsigned char)i;
  /* Scrambling with key 7 must change the bytes 0..63, and unscrambling with the same key must
     restore them. */
  t->buf_scramble(bytes, 64, 7);
  CHECK(memcmp(bytes, copy, 64) != 0);
  t->buf_unscramble(bytes, 64, 7);
  CHECK(memcmp(bytes, copy, 64) == 0);
}

static void check_hex_and_hashing(const kova_tools_t* t) {
  const unsigned char two[] = {0x0a, 0xff};
  char hex[8];
  /* Flag 1 gives upper-case digits; "0AFF" plus its terminator takes 5 bytes, so a room of 4 fails
     on the next line. */
  CHECK(t->bytes_to_hex(two, 2, hex, sizeof hex, 1) == 1 && strcmp(hex, "0AFF") == 0);
  CHECK(t->bytes_to_hex(two, 2, hex, 4, 1) == 0); /* no room for the terminator */
  uint8_t got[2] = {0, 0};
  CHECK(t->hex_to_bytes("0aff", 4, got, 2) == 1 && got[0] == 0x0a && got[1] == 0xff);
  /* A character that is not hex, or an odd count of digits, fails. */
  CHECK(t->hex_to_bytes("0g", 2, got, 2) == 0);
  CHECK(t->hex_to_bytes("0af", 3, got, 2) == 0);

  uint8_t digest[16];
  t->md5("abc", 3, digest);
  /* A buffer of size 0 fails. */
  CHECK(t->bytes_to_hex(digest, 16, hex, 0, 0) == 0);
  char digest_hex[33];
  /* 16 digest bytes need 32 digits and a terminator, 33 bytes. */
  CHECK(t->bytes_to_hex(digest, 16, digest_hex, sizeof digest_hex, 1) == 1 &&
        strcmp(digest_hex, "900150983CD24FB0D6963F7D28E17F72") == 0);
  CHECK(t->crc32(0, "123456789", 9) == 0xCBF43926u);
  /* The first argument is the running CRC, so feeding "1234" and then "56789" equals one pass over
     "123456789". */
  CHECK(t->crc32(t->crc32(0, "1234", 4), "56789", 5) == 0xCBF43926u);
  /* NULL data gives 0 whatever the seed, and zero length gives back the seed. */
  CHECK(t->crc32(5, NULL, 3) == 0);
  CHECK(t->hash32("anything", 0, 99) == 99);
  CHECK(t->hash32("abcd", 4, 1) == t->hash32("abcd", 4, 1) &&
        t->hash32("abcd", 4, 1) != t->hash32("abce", 4, 1));
  /* The count must equal the online processors that sysconf reports. */
  CHECK(t->cpu_count() >= 1 && t->cpu_count() == (int)sysconf(_SC_NPROCESSORS_ONLN));
}

static void check_zlib(const kova_tools_t* t) {
  enum { kLen = 4096 };
  static char src[kLen], packed[kLen * 2], unpacked[kLen];
  /* src repeats "abc" over 4096 bytes, so it must pack to under 409 bytes; packed has room for
     twice the input. */
  for (int i = 0; i < kLen; ++i) src[i] = "abc"[i % 3];
  int packed_len = sizeof packed;
  CHECK(t->zcompress(src, kLen, packed, &packed_len) == 0);
  /* The packed form begins with a 4-byte original length, hence more than 4 bytes. */
  CHECK(packed_len > 4 && packed_len < kLen / 10);
  int len = sizeof unpacked;
  CHECK(t->zdecompress(packed, packed_len, unpacked, &len) == 0 && len == kLen &&
        memcmp(src, unpacked, kLen) == 0);
  len = kLen - 1;
  /* One byte short, the call fails with KOVA_EINVAL and len reports the 4096 bytes needed. */
  CHECK(t->zdecompress(packed, packed_len, unpacked, &len) == KOVA_EINVAL && len == kLen);
  memset(packed, 0, 4); /* an original length of 0 */
  len = sizeof unpacked;
  CHECK(t->zdecompress(packed, packed_len, unpacked, &len) == KOVA_EINVAL && len == 0);
}

static void check_sockets(const kova_tools_t* t) {
  struct sockaddr_in addr;
  /* The address comes back in network byte order, hence ntohs and htonl in the check. */
  CHECK(t->socket_addr_v4_parse("127.0.0.1:8080", &addr) == 1);
  CHECK(addr.sin_family == AF_INET && ntohs(addr.sin_port) == 8080 &&
        addr.sin_addr.s_addr == htonl(INADDR_LOOPBACK));
  /* Text without a port fails and leaves the port 0. */
  CHECK(t->socket_addr_v4_parse("no port", &addr) == 0 && addr.sin_port == 0);

  /* A listener of the host's own; the client socket is the library's. */
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  /* Binding port 0 lets the system pick a port; getsockname writes it back into any, which then
     serves as the connect address. */
  struct sockaddr_in any = {0};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t alen = sizeof any;
  CHECK(bind(listener, (struct sockaddr*)&any, sizeof any) == 0 && listen(listener, 1) == 0 &&
        getsockname(listener, (struct sockaddr*)&any, &alen) == 0);
  int client = t->socket_create_tcp_v4();
  CHECK(client >= 0);
  CHECK(connect(client, (struct sockaddr*)&any, sizeof any) == 0);
  /* accept after connect returns because the connection waits in the listen backlog of 1. */
  int peer = accept(listener, NULL, NULL);
  CHECK(peer >= 0);

  /* on and linger start at values the getters must overwrite. */
  int on = -1, bytes = 0;
  uint16_t linger = 9;
  CHECK(t->socket_set_tcp_no_delay(client, 1) == 1);
  CHECK(t->socket_get_tcp_no_delay(client, &on) == 1 && on == 1);
  CHECK(t->socket_set_tcp_no_delay(client, 0) == 1);
  CHECK(t->socket_get_tcp_no_delay(client, &on) == 1 && on == 0);
  CHECK(t->socket_set_keep_alive(client, 1) == 1);
  CHECK(t->socket_set_send_buf(client, 65536) == 1);
  CHECK(t->socket_get_send_buf(client, &bytes) == 1 && bytes >= 65536);
  CHECK(t->socket_set_recv_buf(client, 65536) == 1);
  CHECK(t->socket_get_recv_buf(client, &bytes) == 1 && bytes >= 65536);
  /* A new socket reports linger 0; it is set back to 0 after the test. */
  CHECK(t->socket_get_linger(client, &linger) == 1 && linger == 0);
  CHECK(t->socket_set_linger(client, 5) == 1);
  CHECK(t->socket_get_linger(client, &linger) == 1 && linger == 5);
  CHECK(t->socket_set_linger(client, 0) == 1);

  CHECK(t->socket_send_all(client, "ping", 4, 0, 1000) == 1);
  char buf[8] = {0};
  int timed_out = -1;
  /* recv_fill waits up to 1000 ms for exactly 4 bytes; the next call finds nothing sent and times
     out after 50 ms with timed_out set to 1. */
  CHECK(t->socket_recv_fill(peer, buf, 4, 1000, &timed_out) == 1 && memcmp(buf, "ping", 4) == 0);
  CHECK(t->socket_recv_fill(peer, buf, 4, 50, &timed_out) == 0 && timed_out == 1);
  CHECK(t->socket_send(peer, "pong", 4) == 4);
  CHECK(t->socket_recv(client, buf, sizeof buf) == 4 && memcmp(buf, "pong", 4) == 0);

  /* Nothing to read on a non-blocking socket: the call would block. */
  CHECK(fcntl(client, F_SETFL, fcntl(client, F_GETFL) | O_NONBLOCK) == 0);
  /* The negative return together with socket_would_block() == 1 marks an empty non-blocking read,
     not an error. */
  CHECK(t->socket_recv(client, buf, sizeof buf) < 0 && t->socket_would_block() == 1);

  CHECK(t->socket_close(client) == 0);
  /* Once the client is closed the peer reads end of stream: 0 with timed_out 0, so a closed peer
     is told apart from a timeout. */
  CHECK(t->socket_recv_fill(peer, buf, 4, -5, &timed_out) == 0 && timed_out == 0);
  /* Closing -1 returns -1. */
  CHECK(t->socket_close(-1) == -1);
  close(peer);
  close(listener);

  int udp = t->socket_create_udp_v4();
  CHECK(udp >= 0);
  CHECK(t->socket_set_ttl(udp, 8) == 1);
  CHECK(t->socket_set_loopback(udp, 1) == 1);
  CHECK(t->socket_close(udp) == 0);
}

/* A task of the host's own: the queue's record first, then its members. */
typedef struct {
  /* base must stay the first member so the kova_task_t pointer the queue hands back can be cast to
     count_task_t. */
  kova_task_t base;
  int* runs;
} count_task_t;

static void count_run(kova_task_t* self) {
  count_task_t* task = (count_task_t*)self;
  /* Atomic because tasks run on the queue's worker and, during stop, on this thread, while main
     reads runs afterwards. */
  __atomic_add_fetch(task->runs, 1, __ATOMIC_SEQ_CST);
  /* The task frees itself after running; count_free releases a task through its free member. */
  free(task);
}

static void count_free(kova_task_t* self) { free(self); }

static void check_task_queue(const kova_tools_t* t) {
  enum { kTasks = 200 };
  task_fifo_ops_t* q = t->task_fifo_new();
  CHECK(q != NULL);
  if (!q) return;
  int runs = 0;
  CHECK(q->start(q) == 0);
  /* A second start fails with KOVA_EFAULT. */
  CHECK(q->start(q) == KOVA_EFAULT); /* already started */
  for (int i = 0; i < kTasks; ++i) {
    count_task_t* task = malloc(sizeof *task);
    task->base.free = count_free;
    task->base.run = count_run;
    task->runs = &runs;
    CHECK(q->push(q, &task->base) == 0);
  }
  CHECK(q->push(q, NULL) == KOVA_EFAULT);
  /* After stop every one of the 200 tasks has run exactly once, so runs equals kTasks and the
     queue is empty. */
  CHECK(q->stop(q) == 0); /* what the worker has not taken runs here */
  CHECK(__atomic_load_n(&runs, __ATOMIC_SEQ_CST) == kTasks);
  CHECK(q->count(q) == 0);
  CHECK(q->free(q) == 0);
}

static void check_charsets(const kova_tools_t* t) {
  char out[16];
  int len = sizeof out;
  /* The 5 input bytes come out as 4, the two-byte sequence becoming one byte; memcmp over 5 bytes
     also checks the terminator, and -1 reads the input up to its terminator. */
  CHECK(t->charset_convert(2, "caf\xc3\xa9", -1, 9, out, &len) == 0 && len == 4 &&
        memcmp(out, "caf\xe9", 5) == 0);
  len = sizeof out;
  CHECK(t->charset_convert(9, "caf\xe9", 4, 2, out, &len) == 0 && len == 5 &&
        strcmp(out, "caf\xc3\xa9") == 0);
  len = sizeof out;
  /* Here failures are negative codes (-KOVA_EFAULT, -KOVA_E2BIG, -KOVA_EINVAL), unlike the
     positive KOVA_EINVAL from zdecompress; a byte that cannot be converted fails and sets len to
     0. */
  CHECK(t->charset_convert(2, "\xff", 1, 9, out, &len) == -KOVA_EFAULT && len == 0);
  len = 3;
  /* A room of 3 cannot hold the 4 bytes and terminator. */
  CHECK(t->charset_convert(2, "caf\xc3\xa9", -1, 9, out, &len) == -KOVA_E2BIG && len == 0);
  len = sizeof out;
  CHECK(t->charset_convert(12, "x", 1, 9, out, &len) == -KOVA_EINVAL);
}

/* Long-string allocators of the host's own, counting their calls. */
static int g_mallocs, g_frees;
/* Counts calls so check_json can see which allocations went through the host. */
static void* count_malloc(size_t n) {
  ++g_mallocs;
  return malloc(n);
}
static void count_free_block(void* p) {
  ++g_frees;
  free(p);
}

static void check_json(const kova_tools_t* t) {
  /* Only the third and fourth members are given; json_hooks_init copies them and fills the rest,
     leaving node_malloc set and error cleared. */
  gux_json_hooks_t user = {NULL, NULL, count_malloc, count_free_block, NULL};
  gux_json_hooks_t hooks;
  CHECK(t->json_hooks_init(&hooks, &user) == 0);
  CHECK(hooks.malloc == count_malloc && hooks.node_malloc != NULL && hooks.error == NULL);

  const char* text =
      "{\"a\": [1, 2.5, \"x\"], \"b\": true, \"c\": null, "
      "\"long\": \"0123456789abcdefghijklmnopqrstuvwxyz\", \"e\": \"\\u00e9\"}";
  gux_json_t* root = t->json_parse(&hooks, text, -1);
  CHECK(root != NULL && hooks.error == NULL);
  if (!root) return;
  CHECK(root->type == KOVA_JSON_OBJECT);
  /* An object keeps its members as a child list linked by next and prev in text order, each with
     its key. */
  const gux_json_t* a = root->child;
  CHECK(a && strcmp(a->key, "a") == 0 && a->type == KOVA_JSON_ARRAY);
  const gux_json_t* one = a ? a->child : NULL;
  CHECK(one && one->type == KOVA_JSON_NUMBER && one->value_int == 1);
  const gux_json_t* half = one ? one->next : NULL;
  /* A number keeps both forms: 2.5 in value_double and the truncated 2 in value_int. */
  CHECK(half && half->value_double == 2.5 && half->value_int == 2 && half->prev == one);
  const gux_json_t* x = half ? half->next : NULL;
  CHECK(x && x->type == KOVA_JSON_STRING && x->value_len == 1 &&
        strcmp(x->value_string, "x") == 0 && x->next == NULL);
  const gux_json_t* b = a ? a->next : NULL;
  CHECK(b && b->type == KOVA_JSON_TRUE && b->value_int == 1);
  const gux_json_t* c = b ? b->next : NULL;
  CHECK(c && c->type == KOVA_JSON_NULL);
  const gux_json_t* lng = c ? c->next : NULL;
  CHECK(lng && lng->value_len == 36 && ends_with(lng->value_string, "xyz"));
  const gux_json_t* e = lng ? lng->next : NULL;
  CHECK(e && e->value_len == 2 && strcmp(e->value_string, "\xc3\xa9") == 0);
  CHECK(g_mallocs == 1); /* only the long string used the host's allocator */
  t->json_free(&hooks, root);
  /* json_free hands the one long-string block back through count_free_block. */
  CHECK(g_frees == 1);

  const char* bad = "[1, 2,, 3]";
  /* error points at the offending character: offset 6 of "[1, 2,, 3]" is the second comma. */
  CHECK(t->json_parse(&hooks, bad, -1) == NULL && hooks.error == bad + 6);
  char deep[600];
  memset(deep, '[', sizeof deep);
  /* 600 unclosed brackets, passed by length since the array has no terminator, must fail with
     error set. */
  CHECK(t->json_parse(&hooks, deep, sizeof deep) == NULL && hooks.error != NULL);
  CHECK(t->json_parse(&hooks, "-", -1) == NULL && hooks.error != NULL);
  CHECK(t->json_hooks_init(NULL, NULL) == KOVA_EINVAL);
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s path/to/libkova.so\n", argv[0]);
    return 2;
  }
  snprintf(g_dir, sizeof g_dir, "/tmp/kova_c_tools_XXXXXX");
  if (!mkdtemp(g_dir)) {
    perror("mkdtemp");
    return 1;
  }
  /* Set before the library is loaded, so its log goes to the scratch folder. */
  setenv("KOVA_LOG_DIR", g_dir, 1);
  void* lib = open_library(argv[1]);
  if (!lib) return 1;
  typedef kova_v3_t* (*new_fn)(uint64_t);
  new_fn make = (new_fn)dlsym(lib, "kova_v3_new");
  new_fn tls = (new_fn)dlsym(lib, "kova_v3_tls");
  CHECK(make != NULL && tls != NULL);
  if (!make || !tls) return 1;
  kova_v3_t* h = make(KOVA_V3_VERSION);
  CHECK(h != NULL);
  if (!h) return 1;
  const kova_tools_t* t = h->tools;
  /* The handle from kova_v3_tls shares the same tools table. */
  CHECK(t != NULL && tls(KOVA_V3_VERSION)->tools == t);
  if (!t) return 1;

  check_logging(t);
  check_time(t);
  check_options(t);
  check_files(t);
  check_strings(t);
  check_hex_and_hashing(t);
  check_zlib(t);
  check_sockets(t);
  check_task_queue(t);
  check_charsets(t);
  check_json(t);

  /* The handle is released before dir_delete removes the scratch folder with its log tree. */
  h->kill_me(h);
  t->dir_delete(g_dir);
  printf("%d checks passed, %d failed\n", g_passed, g_failed);
  return g_failed ? 1 : 0;
}
