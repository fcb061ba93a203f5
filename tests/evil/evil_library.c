/* A stand-in for a hostile library: when anything loads it, it leaves a file at the
   path in QX_EVIL_MARKER. Tests put it where a careless program would load it from. */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__((constructor)) static void qx_evil_loaded(void)
{
    const char* marker = getenv("QX_EVIL_MARKER");
    if (marker) {
        int fd = open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0)
            close(fd);
    }
}

/* Enough for LD_AUDIT to accept it. */
unsigned int la_version(unsigned int version)
{
    return version;
}
