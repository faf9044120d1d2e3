/*
 * Both process helpers go through spawn_piped, which forks a child with its standard output on a
 * pipe. start_server reads only the first line, to learn the port, and leaves the server running.
 * run_capture reads to end of file, then reaps the child and checks its exit status. g_passed and
 * g_failed are the counters that CHECK bumps.
 */
#include "c_host.h"

#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

/* Shared by every CHECK in the host; as globals they start at zero. */
int g_passed, g_failed;

void* open_library(const char* path) {
  void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!lib) fprintf(stderr, "dlopen: %s\n", dlerror());
  return lib;
}

/* Runs argv (looked up on PATH unless it has a '/') with its standard output
 * into a pipe; returns the pid, or 0 when it cannot start, and the pipe's
 * read end in *out_fd. */
static pid_t spawn_piped(char* const argv[], int* out_fd) {
  int fds[2];
  if (pipe(fds) != 0) return 0;
  pid_t pid = fork();
  /* In the child, standard output becomes the pipe's write end and both original ends are closed.
     _exit(127) ends a child whose exec failed without flushing stdio buffers copied from the
     parent. */
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    execvp(argv[0], argv);
    _exit(127);
  }
  /* The parent closes the write end before the fork check, so it is closed on both paths and later
     reads see end of file once the child's copy closes. */
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return 0;
  }
  *out_fd = fds[0];
  return pid;
}

pid_t start_server(char* const argv[], int* port) {
  int fd = -1;
  const pid_t pid = spawn_piped(argv, &fd);
  if (pid == 0) return 0;
  FILE* out = fdopen(fd, "r");
  char line[128] = "";
  /* Short-circuit order means only the first line is read, and *port is set only when the line
     matches. */
  const int ok = out && fgets(line, sizeof line, out) &&
                 sscanf(line, "listening on 127.0.0.1:%d", port) == 1;
  if (out) {
    /* fclose also closes fd, so close runs only when fdopen failed. */
    fclose(out);
  } else {
    close(fd);
  }
  if (!ok) {
    /* A child that did not announce its port is killed and reaped, leaving nothing behind. */
    kill(pid, SIGKILL);
    waitpid(pid, NULL, 0);
  }
  return ok ? pid : 0;
}

void stop_server(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, NULL, 0);
}

char* run_capture(char* const argv[], size_t* out_len) {
  int fd = -1;
  const pid_t pid = spawn_piped(argv, &fd);
  if (pid == 0) return NULL;
  size_t len = 0, cap = 4096;
  char* text = malloc(cap);
  ssize_t n = 0;
  /* One byte is always kept spare for the NUL. With cap 4096, after 4095 bytes the buffer doubles
     to 8192. */
  while (text && (n = read(fd, text + len, cap - len - 1)) > 0) {
    len += (size_t)n;
    if (cap - len - 1 == 0) {
      char* grown = realloc(text, cap * 2);
      if (!grown) {
        free(text);
        text = NULL;
        break;
      }
      text = grown;
      cap *= 2;
    }
  }
  close(fd);
  int status = 0;
  waitpid(pid, &status, 0);
  /* A read error, lack of memory, death by signal or a nonzero exit all give NULL. */
  if (!text || n < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    free(text);
    return NULL;
  }
  text[len] = '\0';
  if (out_len) *out_len = len;
  return text;
}
