/*
 * Examines the machine and gathers the findings into one JSON report. diagnose_machine() drives
 * everything: it starts one thread for the tool probes and one for the graphics adapters, reads
 * memory, processors, system names and disks itself meanwhile, and joins both threads before using
 * their results. The other functions each read one kind of fact from /proc, /sys, /etc or /dev
 * below a root folder, so a test can point them at a fixture tree. A fact that cannot be read
 * becomes an empty, zero, unknown or null value, or a default name, and does not stop the report.
 */
#include "system/machine.h"

#include <pwd.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

#include "base/files.h"
#include "base/text.h"
#include "base/utf8.h"
#include "system/load.h"

namespace qv {
namespace fs = std::filesystem;

namespace {

// Multiplying bytes by this gives binary gigabytes: 17179869184 becomes 16.
constexpr double kGib = 1.0 / 1073741824.0;

// A path below the fixture root: "/proc/x" under "/tmp/r" is "/tmp/r/proc/x".
fs::path under(const fs::path& root, std::string_view abs) {
  while (!abs.empty() && abs.front() == '/') abs.remove_prefix(1);
  // The leading slashes had to go, because joining an absolute path with / would discard the root
  // altogether.
  return root / abs;
}

std::optional<std::string> read_first_line(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string line;
  // An empty file fails here too, as getline finds nothing to extract; a blank first line is
  // returned as an empty string.
  if (!in || !std::getline(in, line)) return std::nullopt;
  return line;
}

// A number, with blanks around it allowed.
std::optional<uint64_t> trimmed_u64(std::string_view s) { return parse_u64(trim_ascii(s)); }

// A value of an os-release line: quoted with shell rules or bare.
std::string os_release_value(std::string_view v) {
  v = trim_ascii(v);
  if (v.empty() || (v.front() != '"' && v.front() != '\'')) return std::string(v);
  char q = v.front();
  std::string out;
  for (size_t i = 1; i < v.size(); ++i) {
    char c = v[i];
    if (c == q) break;
    // Inside double quotes a backslash escapes only these four characters and is otherwise kept;
    // inside single quotes it is plain text. So "a\$b" gives a$b, while "a\nb" keeps its
    // backslash. Anything behind the closing quote is dropped.
    if (q == '"' && c == '\\' && i + 1 < v.size() &&
        std::string_view("\"\\$`").find(v[i + 1]) != std::string_view::npos)
      c = v[++i];
    out += c;
  }
  return out;
}

// mountinfo writes space, tab, newline and backslash as \ooo.
std::string unescape_octal(std::string_view s) {
  auto oct = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Three octal digits must follow, otherwise the backslash is copied as it is. For \040 the
    // value is (0 << 6) | (4 << 3) | 0 = 32, a space.
    if (s[i] == '\\' && i + 3 < s.size() && oct(s[i + 1]) && oct(s[i + 2]) && oct(s[i + 3])) {
      out +=
          static_cast<char>(((s[i + 1] - '0') << 6) | ((s[i + 2] - '0') << 3) | (s[i + 3] - '0'));
      i += 3;
      continue;
    }
    out += s[i];
  }
  return out;
}

// A path's components, "." left out.
std::vector<std::string_view> components(std::string_view p) {
  std::vector<std::string_view> out = split_nonempty(p, '/');
  std::erase(out, ".");
  return out;
}

StorageKind rotational_kind(const fs::path& root, unsigned major_no, unsigned minor_no) {
  // The entry in /sys/dev/block is a link into the device tree. The system follows it before
  // applying "..", so the parent reached below is the folder of the disk and not /sys/dev/block.
  fs::path dev =
      under(root, "/sys/dev/block") / (std::to_string(major_no) + ":" + std::to_string(minor_no));
  // A partition has no queue of its own; its disk's is one folder up.
  for (const fs::path& p : {dev / "queue" / "rotational", dev / ".." / "queue" / "rotational"}) {
    // The first file that can be read decides, even when its content is neither 0 nor 1.
    if (auto line = read_first_line(p)) {
      std::string_view v = trim_ascii(*line);
      if (v == "1") return StorageKind::kHdd;
      if (v == "0") return StorageKind::kSsd;
      return StorageKind::kUnknown;
    }
  }
  return StorageKind::kUnknown;
}

// "Vendor Device" from pci.ids, the way lspci names a device it knows
// partly or not at all.
std::string pci_name(const fs::path& root, const std::string& vendor, const std::string& device) {
  // `vendor` and `device` must be four lower-case hex digits, the form pci_id() returns, because
  // they are compared with the lowered text of the file.
  std::optional<std::string> vendor_name, device_name;
  for (const char* db : {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids"}) {
    std::ifstream in(under(root, db), std::ios::binary);
    if (!in) continue;
    std::string line;
    bool in_vendor = false;
    while (std::getline(in, line)) {
      if (line.empty() || line.front() == '#') continue;
      if (line.starts_with("C ")) break;  // the device classes follow
      // A line without a tab starts a vendor, and its devices follow with one tab. The next such
      // line after a match therefore ends the search for the device.
      if (line.front() != '\t') {
        if (in_vendor) break;
        if (line.size() > 6 && ascii_lower(line.substr(0, 4)) == vendor && line[4] == ' ') {
          vendor_name = std::string(trim_ascii(line.substr(5)));
          in_vendor = true;
        }
      } else if (in_vendor && line.size() > 7 && line[1] != '\t' &&
                 ascii_lower(line.substr(1, 4)) == device && line[5] == ' ') {
        device_name = std::string(trim_ascii(line.substr(6)));
        break;
      }
    }
    // The first database that opens is the only one consulted, whether or not it knows the device.
    break;
  }
  // For 1234:5678 an unknown vendor gives "Device 1234:5678"; a known vendor with an unknown
  // device gives the vendor's name and "Device 5678".
  if (!vendor_name) return "Device " + vendor + ":" + device;
  return *vendor_name + " " + (device_name ? *device_name : "Device " + device);
}

// "0x8086\n" to "8086".
std::optional<std::string> pci_id(const fs::path& file) {
  auto line = read_first_line(file);
  if (!line) return std::nullopt;
  std::string v = ascii_lower(trim_ascii(*line));
  if (v.starts_with("0x")) v = v.substr(2);
  // Longer or shorter ids are refused, since pci_name() compares exactly four characters.
  if (v.size() != 4) return std::nullopt;
  return v;
}

json gb(uint64_t bytes) { return static_cast<double>(bytes) * kGib; }

const char* kind_text(StorageKind k) {
  switch (k) {
    case StorageKind::kHdd:
      return "hdd";
    case StorageKind::kSsd:
      return "ssd";
    default:
      return "unknown";
  }
}

}  // namespace

std::string os_name(const fs::path& root) {
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(under(root, file), std::ios::binary);
    if (!in) continue;
    std::optional<std::string> pretty, name;
    std::string line;
    while (std::getline(in, line)) {
      size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      std::string_view key = trim_ascii(std::string_view(line).substr(0, eq));
      std::string value = os_release_value(std::string_view(line).substr(eq + 1));
      // An empty value counts as absent, so PRETTY_NAME="" still lets NAME be used.
      if (value.empty()) continue;
      if (key == "PRETTY_NAME") pretty = value;
      if (key == "NAME") name = value;
    }
    if (pretty) return *pretty;
    if (name) return *name;
    // The second file is a fallback for a first one that cannot be opened, not for one that lacks
    // a name.
    break;
  }
  return "linux";
}

std::string arch_name(std::string_view m) {
  if (m == "x86_64" || m == "amd64") return "x86_64";
  // Tested before the "arm" prefix below, which would otherwise claim "arm64"; "armv7l" does go
  // there.
  if (m == "aarch64" || m == "arm64") return "arm64";
  if (m == "i386" || m == "i486" || m == "i586" || m == "i686") return "x86";
  if (m.starts_with("arm")) return "arm";
  if (m.starts_with("mips")) return "mips";
  if (m.starts_with("ppc") || m.starts_with("powerpc")) return "powerpc";
  if (m == "alpha") return "alpha";
  if (m == "ia64") return "ia64";
  return std::string(m);
}

std::optional<std::string> host_name(const fs::path& root) {
  auto line = read_first_line(under(root, "/proc/sys/kernel/hostname"));
  if (!line) return std::nullopt;
  std::string h(trim_ascii(*line));
  // Keeps the part before the first dot: "box.example" becomes "box". Without a dot, find() gives
  // npos and substr() takes the whole name.
  h = h.substr(0, h.find('.'));
  if (h.empty() || !is_valid_utf8(h)) return std::nullopt;
  return h;
}

// Collects brand and clock per processor number from cpuinfo, then builds one result for each
// wanted processor, preferring the clock that sysfs reports.
std::vector<ProcessorInfo> read_processors(const fs::path& root, const std::vector<int>& cpus) {
  struct Entry {
    std::string brand;
    std::optional<uint64_t> mhz;
  };
  std::map<int, Entry> info;
  std::vector<int> order;
  {
    std::ifstream in(under(root, "/proc/cpuinfo"), std::ios::binary);
    std::string line;
    std::optional<int> current;
    while (std::getline(in, line)) {
      size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string_view key = trim_ascii(std::string_view(line).substr(0, colon));
      std::string_view value = trim_ascii(std::string_view(line).substr(colon + 1));
      if (key == "processor") {
        auto n = trimmed_u64(value);
        // A number that does not parse clears `current`, so the fields below it are not credited
        // to the processor before it.
        current = n ? std::optional<int>(static_cast<int>(*n)) : std::nullopt;
        // Indexing the map creates the entry, so a processor without a name or clock is still
        // known.
        if (current) order.push_back(*current), info[*current];
      } else if (current && key == "model name") {
        info[*current].brand = trim_unicode(value);
      } else if (current && key == "cpu MHz") {
        double mhz = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), mhz);
        if (ec == std::errc() && std::isfinite(mhz) && mhz >= 0)
          info[*current].mhz = std::llround(mhz);
      }
    }
  }
  std::vector<ProcessorInfo> out;
  // An empty `cpus` means every processor, in the order of cpuinfo. A listed processor that
  // cpuinfo lacks still gets an entry, with no brand, so the result's size is the logical core
  // count.
  for (int cpu : cpus.empty() ? order : cpus) {
    ProcessorInfo p;
    auto it = info.find(cpu);
    if (it != info.end()) p.brand = it->second.brand;
    fs::path freq = under(root, "/sys/devices/system/cpu") / ("cpu" + std::to_string(cpu)) /
                    "cpufreq" / "scaling_cur_freq";
    auto line = read_first_line(freq);
    if (auto khz = line ? trimmed_u64(*line) : std::nullopt) {
      // The file holds kHz; adding 500 rounds to the nearest MHz: 2799600 gives 2800100 / 1000 =
      // 2800.
      p.mhz = (*khz + 500) / 1000;
    } else if (it != info.end() && it->second.mhz) {
      p.mhz = *it->second.mhz;
    }
    out.push_back(std::move(p));
  }
  return out;
}

std::optional<unsigned> physical_cores(const fs::path& root, const std::vector<int>& cpus) {
  fs::path base = under(root, "/sys/devices/system/cpu");
  std::vector<fs::path> folders;
  for (int cpu : cpus) folders.push_back(base / ("cpu" + std::to_string(cpu)));
  std::error_code ec;
  // The folder is scanned only when no processors were named, as the loop condition tests `cpus`
  // as well.
  for (fs::directory_iterator it(base, ec), end; cpus.empty() && !ec && it != end;
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    // Digits must follow "cpu", which leaves out neighbours such as cpufreq and cpuidle.
    if (name.size() >= 4 && name.starts_with("cpu") &&
        std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
      folders.push_back(it->path());
  }
  std::set<std::string> cores;
  for (const fs::path& folder : folders) {
    // The processors sharing this one's core; each core has one such list.
    fs::path topo = folder / "topology";
    auto line = read_first_line(topo / "core_cpus_list");
    if (!line) line = read_first_line(topo / "thread_siblings_list");
    // The set does the counting: if cpu0 and cpu4 share a core, both read "0,4" and add one entry.
    // The text is compared as it stands, so it must be the same list for each sibling.
    if (line && !trim_ascii(*line).empty()) cores.insert(std::string(trim_ascii(*line)));
  }
  if (cores.empty()) return std::nullopt;
  return static_cast<unsigned>(cores.size());
}

std::vector<DiskEntry> list_disks(const fs::path& root) {
  std::vector<DiskEntry> out;
  std::ifstream in(under(root, "/proc/self/mountinfo"), std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(w);
    // The number of optional fields before the "-" varies, so the file system type and source can
    // only be found counting from it. The device number and mount point come before those fields
    // and have fixed places.
    auto dash = std::find(f.begin(), f.end(), "-");
    // At least three entries from the dash onward make dash + 2 a valid position.
    if (f.size() < 7 || dash == f.end() || f.end() - dash < 3) continue;
    std::string source = unescape_octal(*(dash + 2));
    // Disks only: no network, memory or virtual file systems.
    if (!source.starts_with("/dev/")) continue;
    unsigned major_no = 0, minor_no = 0;
    if (std::sscanf(f[2].c_str(), "%u:%u", &major_no, &minor_no) != 2) continue;
    if (major_no == 0) {
      // Some file systems (btrfs) show an anonymous device; the source
      // names the real one.
      struct stat st;
      if (::stat(under(root, source).c_str(), &st) == 0 && S_ISBLK(st.st_mode))
        major_no = major(st.st_rdev), minor_no = minor(st.st_rdev);
    }
    DiskEntry d;
    d.mount = unescape_octal(f[4]);
    // Major number 0 at this point means no block device was found, so there is no sysfs entry to
    // ask.
    d.kind = major_no == 0 ? StorageKind::kUnknown : rotational_kind(root, major_no, minor_no);
    struct statvfs vfs;
    if (::statvfs(under(root, d.mount).c_str(), &vfs) == 0) {
      // Block counts are in units of f_frsize. The cast makes the product 64 bits wide even where
      // the count's own type is narrower.
      d.total_bytes = static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize;
      // What a user can still write, as df shows it: blocks the file system
      // keeps back for root are not free to anyone else.
      d.free_bytes = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    }
    out.push_back(std::move(d));
  }
  return out;
}

// Picks the disk with the deepest mount point that contains the home folder, or "/" when there is
// none. With mounts "/" and "/home", the home "/home/user" lies in both and "/home" is chosen.
std::optional<DiskEntry> choose_storage(const std::vector<DiskEntry>& disks,
                                        const std::optional<std::string>& home) {
  std::string reference = home.value_or("/");
  // The components are views into `reference`, which must stay alive as long as they are used.
  auto ref = components(reference);
  const DiskEntry* best = nullptr;
  for (const DiskEntry& d : disks) {
    auto mount = components(d.mount);
    // Whole components: a disk at /home does not hold /homework.
    bool holds = mount.size() <= ref.size() && std::equal(mount.begin(), mount.end(), ref.begin());
    // The size test above keeps std::equal within `ref`. On equal length the later entry wins,
    // since a later mount at the same place covers the earlier one.
    if (holds && (!best || d.mount.size() >= best->mount.size())) best = &d;
  }
  if (!best) return std::nullopt;
  return *best;
}

GpuMemory parse_nvidia_memory(std::string_view csv) {
  GpuMemory out;
  while (!csv.empty()) {
    size_t nl = csv.find('\n');
    std::string_view line = csv.substr(0, nl);
    // A last line without a newline is still handled; the rest then becomes empty and ends the
    // loop.
    csv = nl == std::string_view::npos ? std::string_view() : csv.substr(nl + 1);
    size_t comma = line.find(',');
    if (comma == std::string_view::npos) continue;
    // "00000000:01:00.0": the tool writes the domain with eight digits,
    // sysfs with four.
    std::string bus = ascii_lower(trim_ascii(line.substr(0, comma)));
    size_t colon = bus.find(':');
    auto mib = trimmed_u64(line.substr(comma + 1));
    // At least four characters before the colon are required, or the subtraction from the domain's
    // size below would wrap.
    if (colon == std::string::npos || colon < 4 || !mib || *mib == 0) continue;
    std::string domain = bus.substr(0, colon);
    domain = domain.substr(domain.size() - 4);
    // "00000000:01:00.0, 8192" is stored under "0000:01:00.0" as 8192 << 20 = 8589934592 bytes.
    out[domain + bus.substr(colon)] = *mib << 20;
  }
  return out;
}

// Looks for a render node, the device through which programs reach a graphics driver. A missing or
// unreadable folder counts as having none.
bool software_rendering(const fs::path& root) {
  std::error_code ec;
  for (fs::directory_iterator it(under(root, "/dev/dri"), ec), end; !ec && it != end;
       it.increment(ec))
    if (it->path().filename().string().starts_with("renderD")) return false;
  return true;
}

std::vector<GpuInfo> list_gpus(const fs::path& root,
                               const std::function<GpuMemory()>& nvidia_memory) {
  std::optional<GpuMemory> nvidia;
  std::vector<std::pair<unsigned long, fs::path>> cards;
  std::error_code ec;
  for (fs::directory_iterator it(under(root, "/sys/class/drm"), ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    // card0, card1...; the connectors (card0-HDMI-A-1) are not adapters.
    if (name.size() < 5 || !name.starts_with("card") ||
        !std::all_of(name.begin() + 4, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    // The number is kept beside the path so that sorting puts card2 before card10, which sorting
    // by name would not.
    cards.emplace_back(std::stoul(name.substr(4)), it->path() / "device");
  }
  std::sort(cards.begin(), cards.end());

  std::vector<GpuInfo> gpus;
  for (const auto& [n, dev] : cards) {
    auto cls = read_first_line(dev / "class");
    // PCI class 03 covers display controllers.
    if (!cls || !ascii_lower(trim_ascii(*cls)).starts_with("0x03")) continue;
    auto vendor = pci_id(dev / "vendor");
    auto device = pci_id(dev / "device");
    if (!vendor || !device) continue;
    std::string name = pci_name(root, *vendor, *device);
    std::string lower = ascii_lower(name);
    bool software = false;
    // Adapters whose name contains one of these words are left out of the list altogether.
    for (const char* word :
         {"basic render", "basic display", "remote", "virtual", "parsec", "iddcx", "hyper-v"})
      if (lower.find(word) != std::string::npos) software = true;
    if (software) continue;
    GpuInfo g{trim_unicode(name), std::nullopt};
    auto vram_line = read_first_line(dev / "mem_info_vram_total");
    std::optional<uint64_t> bytes = vram_line ? trimmed_u64(*vram_line) : std::nullopt;
    bool is_nvidia = *vendor == "10de";
    if (!bytes && is_nvidia && nvidia_memory) {
      // The query runs an outside program, so it is made only when an NVIDIA card lacks a figure
      // in sysfs, and at most once per scan. An empty answer is kept as well and not asked for
      // again.
      if (!nvidia) nvidia = nvidia_memory();
      std::error_code ec;
      // `device` is a link; resolved, its last component is the PCI address such as 0000:01:00.0,
      // the same form as the keys from parse_nvidia_memory().
      auto it = nvidia->find(fs::canonical(dev, ec).filename().string());
      if (!ec && it != nvidia->end()) bytes = it->second;
    }
    if (bytes && *bytes > 0) g.vram_gb = static_cast<double>(*bytes) * kGib;
    // Without a memory figure an adapter counts as integrated, except an NVIDIA one, whose figure
    // may be missing merely because the query failed.
    g.integrated = !g.vram_gb && !is_nvidia;
    gpus.push_back(std::move(g));
  }
  // Most memory first, unknown memory as 0; the stable sort keeps adapters with equal memory in
  // card order.
  std::stable_sort(gpus.begin(), gpus.end(), [](const GpuInfo& a, const GpuInfo& b) {
    return a.vram_gb.value_or(0) > b.vram_gb.value_or(0);
  });
  // Only neighbours are compared, so two equal cards side by side become one entry.
  gpus.erase(std::unique(gpus.begin(), gpus.end(),
                         [](const GpuInfo& a, const GpuInfo& b) { return a.name == b.name; }),
             gpus.end());
  return gpus;
}

std::string default_shell(const std::optional<std::string>& login) {
  if (login && !login->empty() && login->front() == '/') {
    struct stat st;
    // The login shell must be a regular file, reached through links if need be, that this process
    // may execute; otherwise bash is reported.
    if (::stat(login->c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(login->c_str(), X_OK) == 0)
      return resolve_folder_links(*login).string();
  }
  return "/bin/bash";
}

std::optional<std::string> login_shell() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may answer -1 for no fixed limit, in which case 16 KiB is the starting size.
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  // ERANGE means the entry did not fit. The buffer doubles and the call is repeated until it fits
  // or the buffer has reached 1 MiB.
  while (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == ERANGE &&
         buf.size() < (1u << 20))
    buf.resize(buf.size() * 2);
  if (!found || !found->pw_shell) return std::nullopt;
  // pw_shell points into `buf`, which ends with this function, so the text is copied out.
  return std::string(found->pw_shell);
}

Result<json> diagnose_machine(const MachineSources& s) {
  // The slow parts run beside the direct readings: the tool probes (bounded
  // by their deadline) and the adapter scan.
  std::vector<ToolInfo> tools;
  // Each thread writes its own vector, and this function may read neither before the matching
  // join.
  std::vector<GpuInfo> gpus;
  std::thread tools_thread, gpu_thread;
  try {
    tools_thread = std::thread([&] { tools = detect_tools(s.find, s.probe_deadline); });
    gpu_thread = std::thread([&] {
      // The nested function runs on the adapter thread, and only if list_gpus() asks for it. A
      // missing nvidia-smi or a failed probe gives an empty map, which leaves those cards without
      // a figure.
      gpus = list_gpus(s.root, [&] {
        auto smi = s.find("nvidia-smi");
        auto csv = smi ? run_probe(*smi,
                                   {"--query-gpu=pci.bus_id,memory.total",
                                    "--format=csv,noheader,nounits"},
                                   s.probe_deadline)
                       : std::nullopt;
        return csv ? parse_nvidia_memory(*csv) : GpuMemory{};
      });
    });
  } catch (const std::system_error& e) {
    // If the second thread cannot start, the first may already be running with references to local
    // variables. It must be joined before they go, and destroying a joinable thread would end the
    // process.
    if (tools_thread.joinable()) tools_thread.join();
    return Err(std::string("The machine could not be examined: ") + e.what());
  }

  MemoryFigures memory;
  // Figures that cannot be read stay 0 in the report.
  if (auto m = read_memory(under(s.root, "/proc/meminfo"))) memory = *m;
  std::vector<int> cpus = s.cpus ? *s.cpus : usable_cpus();
  std::vector<ProcessorInfo> processors = read_processors(s.root, cpus);

  std::optional<std::string> home = s.env("HOME");
  // An empty HOME or one that is not UTF-8 is treated as unset: homeDir becomes null and the disk
  // holding "/" is chosen.
  if (home && (home->empty() || !is_valid_utf8(*home))) home.reset();

  json report = json::object();
  report["os"] = os_name(s.root);
  utsname uts{};
  // uname() asks the running kernel, so s.root has no influence here; a failure gives an empty
  // name.
  report["arch"] = arch_name(::uname(&uts) == 0 ? uts.machine : "");
  auto host = host_name(s.root);
  report["host"] = host ? json(*host) : json(nullptr);
  // Brand and clock are those of the first processor in the list and stand for all of them.
  report["cpu"] = processors.empty() ? "" : processors.front().brand;
  report["cpuMhz"] = processors.empty() ? 0 : processors.front().mhz;
  report["logicalCores"] = static_cast<uint64_t>(processors.size());
  auto cores = physical_cores(s.root, cpus);
  report["physicalCores"] = cores ? json(*cores) : json(nullptr);
  report["totalMemoryGb"] = gb(memory.total_bytes);
  report["availableMemoryGb"] = gb(memory.available_bytes);
  auto storage = choose_storage(list_disks(s.root), home);

  // From here on `gpus` and `tools` are complete and may be read.
  gpu_thread.join();
  tools_thread.join();

  json gpu_list = json::array();
  for (const GpuInfo& g : gpus) {
    json j = json::object();
    j["name"] = g.name;
    j["vramGb"] = g.vram_gb ? json(*g.vram_gb) : json(nullptr);
    j["integrated"] = g.integrated;
    gpu_list.push_back(std::move(j));
  }
  report["gpus"] = std::move(gpu_list);
  report["softwareRendering"] = software_rendering(s.root);
  if (storage) {
    json j = json::object();
    j["kind"] = kind_text(storage->kind);
    j["totalGb"] = gb(storage->total_bytes);
    j["freeGb"] = gb(storage->free_bytes);
    j["mount"] = storage->mount;
    report["storage"] = std::move(j);
  } else {
    report["storage"] = nullptr;
  }
  json tool_list = json::array();
  for (const ToolInfo& t : tools) tool_list.push_back(tool_json(t));
  report["tools"] = std::move(tool_list);
  // The account entry comes from the system's user database, not from a file below s.root.
  report["defaultShell"] = default_shell(login_shell());
  report["homeDir"] = home ? json(*home) : json(nullptr);
  return report;
}

}  // namespace qv
