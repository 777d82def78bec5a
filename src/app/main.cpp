/*
 * Hands over to runReceiver(), whose result becomes the exit code.
 */
#include "startup.h"

int main(int argc, char *argv[])
{
    return runReceiver(argc, argv);
}
