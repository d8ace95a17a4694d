// quennix: host and viewer in one program.
#include "app/app_shell.h"

int main(int argc, char** argv) { return quennix::RunQuennix(argc, argv); }
