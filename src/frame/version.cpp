/*
 * Returns the version text from static storage, so callers must not free it.
 */
#include <tobremak.h>

namespace {
constexpr char kVersionText[] = "1.0.0";
}

extern "C" const char *TOBREMA_VersionStrK(void)
{
    return kVersionText;
}
