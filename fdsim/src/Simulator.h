// The process-wide simulator: the one current machine. The first use loads the machine file
// named by FDSIM_MACHINE, or the built-in machine when it is not set. `mutex_` guards the
// current machine, the generation and the last load error; it is held while a new machine is
// built and the old one detached (which joins the old boards' clock threads, which never take it).
#pragma once

#include "Machine.h"

#include <memory>
#include <mutex>
#include <string>

namespace fdsim {

// The largest machine file read; a machine of a hundred boards with every key set is far below it.
constexpr long kMaxMachineFileBytes = 1 << 20;

class Simulator {
public:
    static Simulator& instance();

    std::shared_ptr<Machine> machine();
    // `machine`: JSON text when it starts with '{', the built-in machine when empty, else a file
    // path (a regular file of at most kMaxMachineFileBytes). The old machine stays on failure.
    HRESULT load(const std::string& machine);
    std::string lastError() const;

    ~Simulator();

private:
    Simulator() = default;
    HRESULT loadLocked(const std::string& machine);

    mutable std::mutex mutex_;
    std::shared_ptr<Machine> current_;
    std::uint64_t generation_ = 0;
    std::string error_;
};

} // namespace fdsim
