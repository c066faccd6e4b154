/* A program that runs until it is killed, whatever its arguments: where a test needs an updater
 * run that never answers and a POSIX host runs binaries only. */
#include <unistd.h>

int main(void) {
  for (;;) pause();
}
