// Any machine text is either accepted or refused with the documented exception, never anything else.
#include "MachineConfig.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        (void)fdsim::parseMachine(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const std::runtime_error&) {
        // A refused machine.
    }
    return 0;
}
