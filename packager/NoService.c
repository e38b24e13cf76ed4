/* The service helper of a package without a service (tools/make-medium --no-service
   puts it into Application/ as XSrvSetup.exe). setup.exe starts the helper on Vista and
   later with one word, -k (stop the service), -u (remove it) or -i (install and start
   it), and relies only on the -i process being created; this one does nothing with any
   word and ends at once, writing nothing. */
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show)
{
    (void)instance;
    (void)previous;
    (void)commandLine;
    (void)show;
    return 0;
}
