/*
 * Runs FcInit on a thread from construction; destruction joins it.
 */
#include "app/startup/FontWarmUp.h"

#include <fontconfig/fontconfig.h>

FontWarmUp::FontWarmUp() : thread_([] { FcInit(); }) {}

FontWarmUp::~FontWarmUp() {
    if (thread_.joinable()) thread_.join();
}
