#pragma once

// How many cores this process may run on, for the workers of a batch.
namespace cli
{

// The processors in the process's affinity mask (taskset, a cpuset, a container's CPU list), which
// can be far fewer than the machine has; the machine's count where the system does not say.
int usableCores();

} // namespace cli
