/* Helpers for the test hosts written in C: a check counter, loading the
 * library, starting and stopping the development server, and running a
 * tool to read its output.
 * Single-threaded, like the hosts that use them. */
#ifndef KOVA_TESTS_C_HOST_H_
#define KOVA_TESTS_C_HOST_H_

#include <stddef.h>
#include <sys/types.h>

extern int g_passed, g_failed;

#define CHECK(cond)                                              \
  do {                                                           \
    if (cond) {                                                  \
      ++g_passed;                                                \
    } else {                                                     \
      ++g_failed;                                                \
      fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
    }                                                            \
  } while (0)

/* Loads the library as a host does, dlopen(path, RTLD_NOW | RTLD_LOCAL);
 * NULL, with the loader's reason printed, when it cannot be loaded. */
void* open_library(const char* path);

/* Runs argv (argv[0] is the server's path, the list ends with NULL) and
 * reads its "listening on 127.0.0.1:PORT" line; returns the pid (0 on
 * failure, with the child gone) and the port in *port. */
pid_t start_server(char* const argv[], int* port);
/* Ends the server with SIGTERM and waits for it. */
void stop_server(pid_t pid);

/* Runs argv and returns its standard output as a NUL-terminated text the
 * caller frees, or NULL when it cannot run or does not exit with 0. */
char* run_capture(char* const argv[], size_t* out_len);

#endif /* KOVA_TESTS_C_HOST_H_ */
