/*
 * Hands RunQuillmere a toolkit that lives for the whole run, and returns RunQuillmere's exit code.
 */
#include "console/app.h"
#include "console/wx/console_toolkit.h"

int main(int argc, char** argv) {
    WxConsoleToolkit toolkit;
    return RunQuillmere(argc, argv, &toolkit);
}
