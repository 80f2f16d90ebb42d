/*
 * Checks the machine report against small made-up system trees: a test writes the files a Linux
 * system would show under a temporary root, hands that root to a reader and compares the answer.
 * The readers are first tried one by one, with tables of cases for odd input and empty roots for
 * missing files. The last test then runs the whole report over one fixture, with its own
 * environment, tool folder, probe deadline and processor list. A few values still come from the
 * running system, and for those the checks are looser.
 */
#include "system/machine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <map>

#include "base/files.h"
#include "tests_common.h"

namespace qv {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An empty PRETTY_NAME counts as missing, so the second case falls back to NAME. Single and double
// quotes are stripped and backslash escapes undone. The usr/lib file is read when etc has none,
// and the etc file wins when both exist.
TEST(Machine, OsNameFromOsRelease) {
  struct Case {
    std::map<std::string, std::string> files;
    std::string os;
  } cases[] = {
      {{{"etc/os-release",
         "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"}},
       "Debian GNU/Linux 12 (bookworm)"},
      {{{"etc/os-release", "NAME='Arch Linux'\nPRETTY_NAME=\n"}}, "Arch Linux"},
      {{{"usr/lib/os-release", "PRETTY_NAME=\"Say \\\"hi\\\" \\$x\"\n"}}, "Say \"hi\" $x"},
      {{{"etc/os-release", "PRETTY_NAME=Plain\n"}, {"usr/lib/os-release", "PRETTY_NAME=Other\n"}},
       "Plain"},
      {{}, "linux"},
  };
  for (const Case& c : cases) {
    TempDir root;
    for (const auto& [rel, text] : c.files) root.write(rel, text);
    EXPECT_EQ(os_name(root.path()), c.os);
  }
}

// The width and byte order of a machine name may be dropped: mips64 becomes "mips" and ppc64le
// becomes "powerpc", while ia64 and riscv64 come back unchanged.
TEST(Machine, ArchitectureNames) {
  std::pair<std::string, std::string> cases[] = {
      {"x86_64", "x86_64"}, {"aarch64", "arm64"},   {"armv7l", "arm"}, {"i686", "x86"},
      {"mips64", "mips"},   {"ppc64le", "powerpc"}, {"ia64", "ia64"},  {"riscv64", "riscv64"},
  };
  for (const auto& [machine, name] : cases) EXPECT_EQ(arch_name(machine), name) << machine;
}

TEST(Machine, HostProcessorsAndCores) {
  // The four processors differ on purpose: cpu2 has no model name, cpu3 has no clock, and cpu1 has
  // two clocks that disagree, 1200 MHz in cpuinfo and about 3400 in cpufreq.
  TempDir root;
  root.write("proc/sys/kernel/hostname", "build-box.example.org\n");
  root.write("proc/cpuinfo",
             "processor\t: 0\nmodel name\t:   Example CPU @ 3.00GHz  \ncpu MHz\t\t: 2999.6\n\n"
             "processor\t: 1\nmodel name\t: Example CPU @ 3.00GHz\ncpu MHz\t\t: 1200.000\n\n"
             "processor\t: 2\ncpu MHz\t\t: 800\n\n"
             "processor\t: 3\nmodel name\t: Example CPU @ 3.00GHz\n\n");
  // cpu1 reports its clock through cpufreq (kHz).
  root.write("sys/devices/system/cpu/cpu1/cpufreq/scaling_cur_freq", "3400499\n");
  // Two cores with two threads each; an older kernel's file name for cpu3.
  root.write("sys/devices/system/cpu/cpu0/topology/core_cpus_list", "0,2\n");
  root.write("sys/devices/system/cpu/cpu2/topology/core_cpus_list", "0,2\n");
  root.write("sys/devices/system/cpu/cpu1/topology/core_cpus_list", "1,3\n");
  root.write("sys/devices/system/cpu/cpu3/topology/thread_siblings_list", "1,3\n");
  // The cpufreq folder starts with "cpu" but has no number after it, so it must not be taken for a
  // processor when the list is empty and the folders are searched.
  root.write("sys/devices/system/cpu/cpufreq/policy0", "");

  EXPECT_EQ(host_name(root.path()), "build-box");
  // Cores among the processors this process may use only.
  std::pair<std::vector<int>, std::optional<unsigned>> core_cases[] = {
      {{}, 2u}, {{0, 1, 2, 3}, 2u}, {{0, 2}, 1u}, {{0, 1}, 2u}, {{3}, 1u}, {{9}, std::nullopt},
  };
  // Processors naming the same set of threads share a core: 0 and 2 both say "0,2" and count once,
  // while 0 and 1 name different sets and count twice. Processor 9 has no topology folder, which
  // gives nullopt and not zero.
  for (const auto& [cpus, cores] : core_cases)
    EXPECT_EQ(physical_cores(root.path(), cpus), cores) << cpus.size();

  // Clocks are rounded to whole MHz: 2999.6 gives 3000, and cpufreq's 3400499 kHz gives 3400. A
  // listed processor that cpuinfo does not know, such as 9, still gets its entry, with an empty
  // brand and clock 0, so the result keeps the length of the list.
  struct Case {
    std::vector<int> cpus;
    std::vector<std::pair<std::string, uint64_t>> seen;
  } cases[] = {
      {{0, 1, 2, 3},
       {{"Example CPU @ 3.00GHz", 3000},
        {"Example CPU @ 3.00GHz", 3400},
        {"", 800},
        {"Example CPU @ 3.00GHz", 0}}},
      {{1, 3}, {{"Example CPU @ 3.00GHz", 3400}, {"Example CPU @ 3.00GHz", 0}}},
      {{},
       {{"Example CPU @ 3.00GHz", 3000},
        {"Example CPU @ 3.00GHz", 3400},
        {"", 800},
        {"Example CPU @ 3.00GHz", 0}}},
      {{9}, {{"", 0}}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, uint64_t>> seen;
    for (const ProcessorInfo& p : read_processors(root.path(), c.cpus))
      seen.emplace_back(p.brand, p.mhz);
    EXPECT_EQ(seen, c.seen);
  }

  // With no files at all the readers answer with nullopt or an empty list, not an error.
  // usable_cpus takes no root, so its check looks at the running test process.
  TempDir empty;
  EXPECT_EQ(host_name(empty.path()), std::nullopt);
  EXPECT_EQ(physical_cores(empty.path(), {}), std::nullopt);
  EXPECT_TRUE(read_processors(empty.path(), {}).empty());
  EXPECT_FALSE(usable_cpus().empty());
}

TEST(Machine, DisksFromMountinfo) {
  TempDir root;
  // sda holds a spinning disk's partition, nvme0n1 is a solid-state disk.
  fs::create_directories(root.path() / "sys/devices/pci/block/sda/sda1");
  root.write("sys/devices/pci/block/sda/queue/rotational", "1\n");
  fs::create_directories(root.path() / "sys/devices/pci/block/nvme0n1");
  root.write("sys/devices/pci/block/nvme0n1/queue/rotational", "0\n");
  fs::create_directories(root.path() / "sys/dev/block");
  // The links are named by major:minor number, the key that ties a mountinfo line to its device.
  // 8:1 leads to a partition, which has no queue folder of its own, so the kind has to come from
  // the parent sda.
  fs::create_symlink("../../devices/pci/block/sda/sda1", root.path() / "sys/dev/block/8:1");
  fs::create_symlink("../../devices/pci/block/nvme0n1", root.path() / "sys/dev/block/259:0");
  // The mount points need real folders below the fixture root, because statvfs is asked about them
  // there.
  for (const char* d : {"home/dev", "data dir", "boot"}) fs::create_directories(root.path() / d);
  // Three of the six lines are block devices; proc, tmpfs and the network share must be dropped.
  // The \040 is mountinfo's octal escape for a space and has to be decoded before the path is
  // used. Device 7:0 has no link in sys/dev/block, so its kind stays unknown.
  root.write("proc/self/mountinfo",
             "21 1 259:0 / / rw,relatime shared:1 - ext4 /dev/nvme0n1 rw\n"
             "22 21 0:21 / /proc rw shared:2 - proc proc rw\n"
             "23 21 8:1 / /data\\040dir rw - ext4 /dev/sda1 rw\n"
             "24 21 0:30 / /tmp rw - tmpfs tmpfs rw\n"
             "25 21 0:44 / /mnt/share rw - nfs4 server:/export rw\n"
             "26 21 7:0 / /boot rw - vfat /dev/loop0 rw\n");
  auto disks = list_disks(root.path());
  ASSERT_EQ(disks.size(), 3u);
  EXPECT_EQ(disks[0].mount, "/");
  EXPECT_EQ(disks[0].kind, StorageKind::kSsd);
  EXPECT_GT(disks[0].total_bytes, 0u);  // statvfs of the fixture folder
  // Free is what df calls available: the blocks kept back for root do not
  // count. Other programs write meanwhile, so the answer is compared with
  // both figures: near the available one, far from the free one whenever
  // blocks are kept back.
  struct statvfs vfs;
  ASSERT_EQ(::statvfs(root.path().c_str(), &vfs), 0);
  const uint64_t available = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  const uint64_t kept_back = static_cast<uint64_t>(vfs.f_bfree - vfs.f_bavail) * vfs.f_frsize;
  // The smaller figure is taken from the larger because both are unsigned: a negative difference
  // would wrap round to a huge number.
  const uint64_t off = disks[0].free_bytes > available ? disks[0].free_bytes - available
                                                       : available - disks[0].free_bytes;
  // Half of the kept-back space separates the two figures. With 10 GiB kept back the answer may be
  // 5 GiB off, while reporting f_bfree would be about 10 GiB off and fail. The floor of 64 MiB
  // leaves room for other writers when little is kept back.
  EXPECT_LT(off, std::max<uint64_t>(kept_back / 2, uint64_t{64} << 20))
      << disks[0].free_bytes << " against " << available << " available";
  EXPECT_EQ(disks[1].mount, "/data dir");
  EXPECT_EQ(disks[1].kind, StorageKind::kHdd);
  EXPECT_EQ(disks[2].kind, StorageKind::kUnknown);  // no queue to read
  // The temporary folder lives until the whole expression ends, so it still exists, without a
  // mountinfo, while list_disks reads it.
  EXPECT_TRUE(list_disks(TempDir().path()).empty());
}

TEST(Machine, StorageIsTheLongestWholeComponentMount) {
  auto disk = [](std::string mount, StorageKind kind = StorageKind::kSsd) {
    return DiskEntry{std::move(mount), kind, 1, 1};
  };
  // One mount point ends in a slash, to show that the comparison works with either spelling and
  // that the mount is returned as written. "/home" and "/homework" share letters but not a whole
  // component.
  std::vector<DiskEntry> disks = {disk("/"), disk("/home", StorageKind::kHdd), disk("/homework"),
                                  disk("/home/dev/"), disk("/srv")};
  struct Case {
    std::optional<std::string> home;
    std::optional<std::string> mount;
  } cases[] = {
      {"/home/dev", "/home/dev/"},
      {"/home/devel", "/home"},
      {"/homework/x", "/homework"},
      {"/home", "/home"},
      {"/Home/dev", "/"},  // case matters
      {"/opt", "/"},
      {std::nullopt, "/"},
  };
  // "/home/devel" begins with the letters of "/home/dev" but is another folder, so it falls back
  // to "/home". A home folder that is itself a mount point matches that mount, and a missing one
  // is treated as "/".
  for (const Case& c : cases) {
    auto chosen = choose_storage(disks, c.home);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->mount, *c.mount) << c.home.value_or("(none)");
  }
  // No disk holds the home folder: nothing. Remounted: the last one counts.
  EXPECT_EQ(choose_storage({disk("/srv")}, "/home/dev"), std::nullopt);
  auto last = choose_storage({disk("/home"), disk("/home", StorageKind::kHdd)}, "/home/dev");
  ASSERT_TRUE(last);
  EXPECT_EQ(last->kind, StorageKind::kHdd);
}

// A display adapter of the fixture's /sys/class/drm.
void add_card(const TempDir& root, const std::string& card, const std::string& cls,
              const std::string& vendor, const std::string& device,
              std::optional<std::string> vram = std::nullopt) {
  // The device files are written before the link is made, so the link has a target. Its target
  // lies inside the fixture, as the kernel's device links lead into sys/devices.
  std::string dev = "sys/devices/" + card + "/";
  root.write(dev + "class", cls + "\n");
  root.write(dev + "vendor", vendor + "\n");
  root.write(dev + "device", device + "\n");
  // Without a figure the file is not created at all, which is a different case from a file holding
  // "0"; both must end as an unknown size.
  if (vram) root.write(dev + "mem_info_vram_total", *vram + "\n");
  fs::create_directories(root.path() / "sys/class/drm" / card);
  fs::create_symlink(root.path() / dev, root.path() / "sys/class/drm" / card / "device");
}

TEST(Machine, DisplayAdaptersNamedSortedAndFiltered) {
  TempDir root;
  // In pci.ids one tab marks a device of the vendor above and two tabs mark a subsystem. The "C
  // 03" line starts a device class, so neither it nor the line below it may be read as a vendor or
  // device.
  root.write("usr/share/misc/pci.ids",
             "# comment\n"
             "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
             "\t73df  Navi 22 [Radeon RX 6700 XT]\n"
             "\t\t1002 0e36  Some subsystem\n"
             "1234  Technical Corp.\n"
             "\t1111  QEMU Virtual Video Controller\n"
             "1414  Microsoft Corporation\n"
             "\t5353  Hyper-V virtual VGA\n"
             "8086  Intel Corporation\n"
             "\t3e92  CoffeeLake-S GT2 [UHD Graphics 630]\n"
             "C 03  Display controller\n"
             "\t00  VGA compatible controller\n");
  add_card(root, "card0", "0x030000", "0x8086", "0x3e92");
  add_card(root, "card1", "0x030000", "0x1002", "0x73df", "12868124672");
  add_card(root, "card2", "0x030000", "0x1234", "0x1111");       // virtual: left out
  add_card(root, "card3", "0x030000", "0x1414", "0x5353");       // Hyper-V: left out
  add_card(root, "card4", "0x040300", "0x8086", "0xa348");       // audio, not display
  add_card(root, "card5", "0x030200", "0x10de", "0x2204", "0");  // unknown vendor, zero memory
  add_card(root, "card6", "0x030000", "0x8086", "0x9bc4");       // known vendor, unknown device
  add_card(root, "card10", "0x030000", "0x8086", "0x3e92");      // a second identical adapter
  // Connectors and render nodes sit in the same folder as the cards. These have no device link and
  // must add nothing to the list.
  fs::create_directories(root.path() / "sys/class/drm/card0-HDMI-A-1");
  fs::create_directories(root.path() / "sys/class/drm/renderD128");

  // card1 comes first as the one adapter with a known size, 12868124672 / 1073741824 = 11.984375
  // GB; the others keep their card order. Sorting the card names as text would put card10 before
  // card6, next to card0 once card1 has moved up, and the identical pair would be merged.
  std::vector<std::pair<std::string, std::optional<double>>> seen;
  for (const GpuInfo& g : list_gpus(root.path())) seen.emplace_back(g.name, g.vram_gb);
  decltype(seen) expected = {
      {"Advanced Micro Devices, Inc. [AMD/ATI] Navi 22 [Radeon RX 6700 XT]",
       12868124672.0 / 1073741824.0},
      {"Intel Corporation CoffeeLake-S GT2 [UHD Graphics 630]", std::nullopt},
      {"Device 10de:2204", std::nullopt},
      {"Intel Corporation Device 9bc4", std::nullopt},
      {"Intel Corporation CoffeeLake-S GT2 [UHD Graphics 630]", std::nullopt},
  };
  // card10 comes after card6 in number order, so the two identical
  // adapters are not neighbours and both stay.
  EXPECT_EQ(seen, expected);

  // Neighbours of the same name are listed once.
  TempDir twin;
  add_card(twin, "card0", "0x030000", "0x1002", "0x73df", "8589934592");
  add_card(twin, "card1", "0x030000", "0x1002", "0x73df", "8589934592");
  auto twins = list_gpus(twin.path());
  ASSERT_EQ(twins.size(), 1u);
  EXPECT_EQ(twins[0].name, "Device 1002:73df");  // no pci.ids installed
  EXPECT_EQ(twins[0].vram_gb, 8.0);
  EXPECT_TRUE(list_gpus(TempDir().path()).empty());
}

TEST(Machine, NvidiaMemoryFromItsManagementTool) {
  // The tool writes an eight-digit domain and capital letters, so "00000000:0A:00.0" has to become
  // "0000:0a:00.0" to match the kernel's folder names. MiB become bytes by a shift of 20. Lines
  // with no number, no comma, no address or a size of 0 are skipped.
  std::pair<std::string, GpuMemory> cases[] = {
      {"00000000:01:00.0, 10240\n00000000:0A:00.0, 24576\n",
       {{"0000:01:00.0", 10240ull << 20}, {"0000:0a:00.0", 24576ull << 20}}},
      {"00000000:01:00.0, [N/A]\nnonsense\n, 5\n00000000:02:00.0, 0\n", {}},
      {"", {}},
  };
  for (const auto& [csv, memory] : cases) EXPECT_EQ(parse_nvidia_memory(csv), memory) << csv;

  // An NVIDIA card has no mem_info_vram_total: the tool's figure, matched by
  // the card's PCI address, is its memory; the tool is asked once.
  TempDir root;
  // The PCI address appears in the fixture just as the name of the device folder, so list_gpus has
  // to follow the card's link to learn it.
  for (const char* address : {"0000:01:00.0", "0000:02:00.0"}) {
    std::string dev = std::string("sys/devices/pci0000:00/") + address + "/";
    root.write(dev + "class", "0x030000\n");
    root.write(dev + "vendor", "0x10de\n");
    // The address is a plain character pointer; making a std::string of one side compares the text
    // and not the pointers.
    root.write(dev + "device", address == std::string("0000:01:00.0") ? "0x2206\n" : "0x2204\n");
    std::string card = address == std::string("0000:01:00.0") ? "card0" : "card1";
    fs::create_directories(root.path() / "sys/class/drm" / card);
    fs::create_symlink(root.path() / dev, root.path() / "sys/class/drm" / card / "device");
  }
  int asked = 0;
  // The answer covers the first card alone, so the second stays without a figure. The counter
  // shows that two cards cause one call, not two.
  auto gpus = list_gpus(root.path(), [&] {
    ++asked;
    return GpuMemory{{"0000:01:00.0", 10ull << 30}};
  });
  EXPECT_EQ(asked, 1);
  ASSERT_EQ(gpus.size(), 2u);
  EXPECT_EQ(gpus[0].name, "Device 10de:2206");
  EXPECT_EQ(gpus[0].vram_gb, 10.0);
  EXPECT_FALSE(gpus[0].integrated);
  // Not in the tool's answer: unknown, which is not the same as integrated.
  EXPECT_EQ(gpus[1].vram_gb, std::nullopt);
  EXPECT_FALSE(gpus[1].integrated);

  // An Intel adapter without memory of its own shares the system's.
  TempDir intel;
  add_card(intel, "card0", "0x030000", "0x8086", "0x3e92");
  // The same counter goes on here: it must still be 1 afterwards, because an Intel card gives no
  // reason to ask.
  auto shared = list_gpus(intel.path(), [&] {
    ++asked;
    return GpuMemory{};
  });
  ASSERT_EQ(shared.size(), 1u);
  EXPECT_TRUE(shared[0].integrated);
  EXPECT_EQ(asked, 1);  // no NVIDIA card, no question
}

TEST(Machine, SoftwareRenderingWithoutARenderNode) {
  // A card node alone does not count as hardware rendering. The nodes are ordinary files here, so
  // the answer rests on the name being present and not on the file being a device.
  std::pair<std::vector<std::string>, bool> cases[] = {
      {{}, true},
      {{"dev/dri/card0"}, true},
      {{"dev/dri/card0", "dev/dri/renderD128"}, false},
  };
  for (const auto& [nodes, software] : cases) {
    TempDir root;
    for (const std::string& node : nodes) root.write(node, "");
    EXPECT_EQ(software_rendering(root.path()), software) << nodes.size();
  }
}

TEST(Machine, DefaultShell) {
  // The expected path passes through the same helper and is not spelled out, because /bin may
  // itself be a link to another folder.
  EXPECT_EQ(default_shell("/bin/sh"), resolve_folder_links("/bin/sh").string());
  EXPECT_EQ(default_shell("/no/such/shell"), "/bin/bash");
  // A bare name is refused even though such a shell exists, as the login shell has to be an
  // absolute path.
  EXPECT_EQ(default_shell("sh"), "/bin/bash");
  EXPECT_EQ(default_shell(std::nullopt), "/bin/bash");
}

TEST(Machine, WholeReportFromAFixtureMachine) {
  TempDir root;
  root.write("etc/os-release", "PRETTY_NAME=\"Fixture OS 1\"\n");
  root.write("proc/sys/kernel/hostname", "fixture\n");
  root.write("proc/cpuinfo", "processor : 0\nmodel name : Fixture CPU\ncpu MHz : 2000\n");
  root.write("sys/devices/system/cpu/cpu0/topology/core_cpus_list", "0\n");
  root.write("proc/meminfo", "MemTotal: 16687500 kB\nMemAvailable: 8388608 kB\n");
  fs::create_directories(root.path() / "home/dev");
  // Both device numbers have major 0, which the proc and tmpfs lines of the disk test have too,
  // yet these mounts must count as disks: their source is under /dev.
  root.write("proc/self/mountinfo",
             "21 1 0:5 / / rw - ext4 /dev/vda1 rw\n22 21 0:6 / /home rw - ext4 /dev/vdb rw\n");
  TempDir bin;
  auto tool = bin.write("git", "#!/bin/sh\necho 'git version 2.39.2'\n");
  // With exec the shell turns into the sleeper itself, so the probe sees one process that says
  // nothing for 60 seconds.
  auto hang = bin.write("node", "#!/bin/sh\nexec sleep 60\n");
  ::chmod(tool.c_str(), 0755);
  ::chmod(hang.c_str(), 0755);

  MachineSources sources;
  sources.root = root.path();
  // Answering for HOME alone keeps the real environment of the test run out of the report.
  sources.env = [](const std::string& name) -> std::optional<std::string> {
    if (name == "HOME") return "/home/dev";
    return std::nullopt;
  };
  // The folder's path is copied into the finder, so the finder does not depend on a temporary
  // string.
  sources.find = [b = bin.path().string()](std::string_view p) {
    return resolve_command(p, b, std::nullopt);
  };
  sources.probe_deadline = 2s;
  sources.cpus = std::vector<int>{0};
  auto started = std::chrono::steady_clock::now();
  auto report = diagnose_machine(sources);
  // The limit lies well above the 2 second probe deadline and well below the 60 second sleep, so a
  // slow test machine passes but waiting for the script does not.
  EXPECT_LT(std::chrono::steady_clock::now() - started,
            30s);  // the hanging tool was not waited for
  ASSERT_TRUE(report.ok()) << report.error();
  json& r = *report;

  std::vector<std::string> keys;
  for (auto& [k, v] : r.items()) keys.push_back(k);
  // Comparing vectors makes the order of the keys part of the check, not just their presence.
  EXPECT_EQ(keys, (std::vector<std::string>{"os", "arch", "host", "cpu", "cpuMhz", "logicalCores",
                                            "physicalCores", "totalMemoryGb", "availableMemoryGb",
                                            "gpus", "softwareRendering", "storage", "tools",
                                            "defaultShell", "homeDir"}));
  EXPECT_EQ(r["os"], "Fixture OS 1");
  // The root does not supply the architecture, so its value depends on the test machine and the
  // check asks just for some text.
  EXPECT_FALSE(r["arch"].get<std::string>().empty());
  EXPECT_EQ(r["host"], "fixture");
  EXPECT_EQ(r["cpu"], "Fixture CPU");
  EXPECT_EQ(r["cpuMhz"], 2000);
  EXPECT_EQ(r["logicalCores"], 1);
  EXPECT_EQ(r["physicalCores"], 1);
  // 17,088,000,000 bytes.
  EXPECT_EQ(to_text(r["totalMemoryGb"]), "15.914440155029297");
  // 8388608 kB is exactly 8 GiB; comparing the text shows that a whole number is still written
  // with its decimal part.
  EXPECT_EQ(to_text(r["availableMemoryGb"]), "8.0");
  EXPECT_EQ(r["gpus"], json::array());
  EXPECT_EQ(r["softwareRendering"], true);  // the fixture has no dev/dri
  // "/home/dev" lies under both mounts, and the longer mount point wins.
  EXPECT_EQ(r["storage"]["mount"], "/home");
  EXPECT_EQ(r["storage"]["kind"], "unknown");
  EXPECT_EQ(to_text(r["tools"][0]), R"({"name":"Git","version":"2.39.2"})");
  EXPECT_EQ(to_text(r["tools"][1]), R"({"name":"Node","version":null})");  // timed out
  // Tools that are not in the fixture folder keep their place in the list.
  EXPECT_EQ(r["tools"].size(), 8u);
  EXPECT_TRUE(r["defaultShell"].get<std::string>().starts_with("/"));
  EXPECT_EQ(r["homeDir"], "/home/dev");
}

}  // namespace
}  // namespace qv
