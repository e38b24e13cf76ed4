/* The floor of a program that imports the same system DLLs as setup.exe binds when it
   starts (kernel32, user32, gdi32, advapi32, msvcrt; the common controls, the shell
   and COM it binds on first use) and returns at once: what loading those DLLs costs
   before any of the program's own work. */
#include <windows.h>
#include <stdio.h>

int main(void)
{
    /* Referenced, not called: the imports stay, no function runs. */
    static const void* volatile imports[] = {
        (const void*)GetSysColor, (const void*)GetStockObject, (const void*)RegCloseKey, (const void*)printf,
    };
    return imports[0] == NULL;
}
