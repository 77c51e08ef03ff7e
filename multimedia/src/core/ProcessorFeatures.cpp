// What the processor running this can execute, asked at run time so that one build runs on any
// x86-64 processor. Only GCC's and Clang's builtin asks here (ConvertKernels.h); elsewhere no
// instruction set is reported and the portable loops convert every frame.
#include "ConvertKernels.h"

namespace conversion::kernels {

#if CONVERT_KERNELS_X86
bool processorHasAvx2()
{
    return __builtin_cpu_supports("avx2");
}
#else
bool processorHasAvx2()
{
    return false;
}
#endif

} // namespace conversion::kernels
