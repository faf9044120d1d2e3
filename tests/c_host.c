#include "c_host.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

int g_passed, g_failed;

pid_t start_server(char* const argv[], int* port) {
  int fds[2];
  if (pipe(fds) != 0) return 0;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    execv(argv[0], argv);
    _exit(127);
  }
  close(fds[1]);
  FILE* out = fdopen(fds[0], "r");
  char line[128] = "";
  int ok = pid > 0 && out && fgets(line, sizeof line, out) &&
           sscanf(line, "listening on 127.0.0.1:%d", port) == 1;
  if (out) {
    fclose(out);
  } else {
    close(fds[0]);
  }
  if (!ok && pid > 0) {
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
  int fds[2];
  if (pipe(fds) != 0) return NULL;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    execvp(argv[0], argv);
    _exit(127);
  }
  close(fds[1]);
  size_t len = 0, cap = 4096;
  char* text = pid > 0 ? malloc(cap) : NULL;
  ssize_t n = 0;
  while (text && (n = read(fds[0], text + len, cap - len - 1)) > 0) {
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
  close(fds[0]);
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
  if (!text || n < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    free(text);
    return NULL;
  }
  text[len] = '\0';
  if (out_len) *out_len = len;
  return text;
}
