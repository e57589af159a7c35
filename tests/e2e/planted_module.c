/* A module planted beside the page bridge's in the folder the web engine loads modules from. Any
 * process that loads it appends a line to the file named by TAVOLIX_E2E_PLANTED_MARKER. */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__((constructor)) static void mark_the_loading_process(void) {
  const char* marker = getenv("TAVOLIX_E2E_PLANTED_MARKER");
  if (marker == NULL) return;
  int fd = open(marker, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (write(fd, "loaded\n", 7) != 7) {
    /* The marker's existence is what counts. */
  }
  close(fd);
}
