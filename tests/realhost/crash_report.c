/* Loaded with LD_PRELOAD into a host the real-host checks drive: if the host crashes, gdb
 * attaches to it from the signal handler and prints the backtraces of all its threads to
 * the host's stderr (the test log) before the process dies as it would have.
 *
 * CRESTLOW_CRASH_GDB names the gdb to run; without it the library does nothing. A crash
 * report is bracketed by "crash-report: begin" and "crash-report: end" lines, and the
 * crashing thread is the one whose backtrace holds "<signal handler called>".
 */
#define _GNU_SOURCE
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

static const char* gdb_path;
static char pid_text[24];
static char begin_line[96];
static char** gdb_environment; /* ours, less LD_PRELOAD, so gdb itself runs plain */
static char* gdb_arguments[] = { "gdb", "-batch", "-nx", "-ex", "set pagination off", "-ex",
                                 "thread apply all bt", "-p", pid_text, NULL };

static void say(const char* text) {
  ssize_t ignored = write(STDERR_FILENO, text, strlen(text));
  (void) ignored;
}

static void on_crash(int sig) {
  /* Only async-signal-safe calls from here on; everything else was prepared at load. */
  char line[] = "crash-report: signal ..\n";
  line[sizeof line - 4] = (char) ('0' + sig / 10 % 10);
  line[sizeof line - 3] = (char) ('0' + sig % 10);
  say(begin_line);
  say(line);

  /* vfork, not fork: fork takes malloc's locks, which a crash inside malloc may hold. */
  pid_t child = vfork();
  if (child == 0) {
    dup2(STDERR_FILENO, STDOUT_FILENO);
    execve(gdb_path, gdb_arguments, gdb_environment);
    _exit(127);
  }
  if (child > 0) {
    int status;
    while (waitpid(child, &status, 0) < 0) {}
  }
  say("crash-report: end\n");
  signal(sig, SIG_DFL);
  raise(sig);
}

__attribute__((constructor)) static void install_crash_report(void) {
  gdb_path = getenv("CRESTLOW_CRASH_GDB");
  if (gdb_path == NULL || gdb_path[0] == '\0') return;

  extern char** environ;
  size_t count = 0;
  while (environ[count] != NULL) ++count;
  gdb_environment = calloc(count + 1, sizeof(char*));
  if (gdb_environment == NULL) return;
  size_t kept = 0;
  for (size_t i = 0; i < count; ++i)
    if (strncmp(environ[i], "LD_PRELOAD=", 11) != 0) gdb_environment[kept++] = environ[i];

  snprintf(pid_text, sizeof pid_text, "%ld", (long) getpid());
  snprintf(begin_line, sizeof begin_line, "crash-report: begin, process %s\n", pid_text);
  /* Where the kernel restricts ptrace to ancestors, let the handler's gdb attach. */
  prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);

  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = on_crash;
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  const int signals[] = { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT };
  for (size_t i = 0; i < sizeof signals / sizeof signals[0]; ++i) sigaction(signals[i], &action, NULL);
}
