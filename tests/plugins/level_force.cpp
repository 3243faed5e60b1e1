// Test builds of the LV2 plugin that run the library's kernels at one instruction-set level
// (TOBREMAK_PLUGIN_LEVEL, a SimdLevel), forced when the plugin is loaded, or at the supported
// level when the processor lacks that one.
#include "seams/simd_override.h"

namespace {

__attribute__((constructor)) void forceLevel()
{
    tobremak::seams::forceSimdLevel(static_cast<tobremak::SimdLevel>(TOBREMAK_PLUGIN_LEVEL));
}

} // namespace
