// The machine report behind `diagnose_machine`: operating system, processor,
// memory, display adapters, the disk that holds the home folder, developer
// tool versions, the default shell and the home folder. Everything is read
// afresh at every call from the system's own files; every reader takes the
// folder that stands for "/" so that tests can point it at a fixture tree.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "envpath/envpath.h"
#include "system/load.h"
#include "system/tools.h"

namespace qv {

struct GpuInfo {
  std::string name;
  std::optional<double> vram_gb;  // nullopt when the driver exposes none, or 0
  // Shares the system's memory: no memory figure, and not a card whose
  // driver keeps its figure to itself (NVIDIA's), whose size is unknown.
  bool integrated = false;
};

// Dedicated memory in bytes by PCI address ("0000:01:00.0").
using GpuMemory = std::map<std::string, uint64_t>;

enum class StorageKind { kHdd, kSsd, kUnknown };

struct DiskEntry {
  std::string mount;
  StorageKind kind = StorageKind::kUnknown;
  uint64_t total_bytes = 0;
  uint64_t free_bytes = 0;  // available to an ordinary user (df's Avail)
};

struct ProcessorInfo {
  std::string brand;  // "" when the processor names none
  uint64_t mhz = 0;   // 0 when unknown
};

// PRETTY_NAME of etc/os-release (or usr/lib/os-release), else NAME, else
// "linux".
std::string os_name(const std::filesystem::path& root);

// The report's architecture name for a uname machine name ("aarch64" gives
// "arm64"); a machine name it does not know is passed on as it is.
std::string arch_name(std::string_view machine);

// The host name up to its first '.', from proc/sys/kernel/hostname; nullopt
// when unreadable, empty or not UTF-8.
std::optional<std::string> host_name(const std::filesystem::path& root);

// One entry per listed processor, in that order: the brand from
// proc/cpuinfo and the current clock from cpufreq's scaling_cur_freq, else
// cpuinfo's "cpu MHz". With no list, the processors cpuinfo names.
std::vector<ProcessorInfo> read_processors(const std::filesystem::path& root,
                                           const std::vector<int>& cpus);

// Distinct cores among the listed processors (every processor when the list
// is empty), from sys/devices/system/cpu/cpuN/topology; nullopt when no
// topology can be read.
std::optional<unsigned> physical_cores(const std::filesystem::path& root,
                                       const std::vector<int>& cpus);

// The block-device mounts of proc/self/mountinfo in mount order, each with
// its kind from the device's queue/rotational and its size from statvfs.
std::vector<DiskEntry> list_disks(const std::filesystem::path& root);

// The disk whose mount point is the longest whole-component prefix of the
// home folder ("/" when there is none); among equals the last mounted.
std::optional<DiskEntry> choose_storage(const std::vector<DiskEntry>& disks,
                                        const std::optional<std::string>& home);

// Display adapters of sys/class/drm (PCI class 0x03), named from the pci.ids
// database where installed; software and virtual adapters left out; most
// video memory first, equal names in a row listed once. The memory is the
// driver's mem_info_vram_total; for an NVIDIA card without one,
// `nvidia_memory` is asked (once, and only then).
std::vector<GpuInfo> list_gpus(const std::filesystem::path& root,
                               const std::function<GpuMemory()>& nvidia_memory = {});

// The memory of `nvidia-smi --query-gpu=pci.bus_id,memory.total
// --format=csv,noheader,nounits` ("00000000:01:00.0, 10240" in MiB).
GpuMemory parse_nvidia_memory(std::string_view csv);

// True when the system can draw GL only on the processor: no DRM render node
// (dev/dri/renderD*) to reach a graphics adapter through.
bool software_rendering(const std::filesystem::path& root);

// The login shell when it is an absolute path to an executable, else
// /bin/bash.
std::string default_shell(const std::optional<std::string>& login_shell);
// The login shell of the passwd entry of the current user.
std::optional<std::string> login_shell();

struct MachineSources {
  std::filesystem::path root = "/";
  EnvLookup env = process_env();
  CommandFinder find = command_finder();
  std::chrono::milliseconds probe_deadline = kProbeDeadline;
  // The processors to report; the process's affinity when unset.
  std::optional<std::vector<int>> cpus;
};

// The whole report. Fails only when a worker thread cannot be started.
Result<json> diagnose_machine(const MachineSources& sources);

}  // namespace qv
