// A stand-in printer port for the tests: a FUSE file system with one file,
// parport0, that answers the ppdev ioctls with the simulated adapter and
// chip behind them, holds to the kernel driver's claim rules, fails on
// demand, and logs every ioctl.
//
//   ppdev_stand MOUNTPOINT [--log=FILE] [--part=0..4] [--busy=POLLS]
//               [--chip-file=FILE] [--fail-open=ERR] [--fail-excl=ERR]
//               [--fail-claim=ERR] [--eio-after=N]
//
// ERR is an errno name (EACCES, EBUSY, ENXIO ...). With --eio-after=N every
// ioctl after the first N fails with EIO. The log has one line per ioctl,
// "NAME [value] [= ERR]", a run of equal lines written once with " xCOUNT",
// "open" and "close" around them; "close" gives the chip's write-enable
// state and the data register the adapter last latched.
#define FUSE_USE_VERSION 35
#include "platform/adapter.h"
#include "platform/sim/sim_programmer.h"
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fuse.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {
constexpr const char* file_path = "/parport0";

struct Errno {
    const char* name;
    int value;
};
constexpr Errno errnos[] = {{"EACCES", EACCES}, {"EPERM", EPERM},   {"EBUSY", EBUSY},
                            {"ENXIO", ENXIO},   {"ENODEV", ENODEV}, {"ENOENT", ENOENT},
                            {"EIO", EIO},       {"ENOTTY", ENOTTY}, {"EINVAL", EINVAL}};

int errno_value(std::string_view name) {
    for (const Errno& e : errnos)
        if (name == e.name) return e.value;
    return 0;
}

const char* errno_name(int value) {
    for (const Errno& e : errnos)
        if (value == e.value) return e.name;
    return "E?";
}

// What the kernel keeps for each open file of the device.
struct Handle {
    bool exclusive = false;
    bool registered = false; // with the port, from the first claim to close
    bool claimed = false;
    bool forward = true;
};

struct Stand {
    int log_fd = -1;
    std::string last_line;
    unsigned repeats = 0;

    int fail_open = 0, fail_excl = 0, fail_claim = 0;
    long long eio_after = -1;
    long long ioctls = 0;

    std::unique_ptr<SimProgrammer> sim;
    std::map<uint64_t, Handle> handles;
    uint64_t next_handle = 1;

    std::string pending; // written out in large pieces: a write per line would
                         // cost as much as the ioctl it logs

    void flush_line() {
        if (repeats == 0) return;
        pending += last_line;
        if (repeats > 1) pending += " x" + std::to_string(repeats);
        pending += '\n';
        repeats = 0;
        if (pending.size() >= 65536) write_out();
    }
    void write_out() {
        if (log_fd >= 0 && !pending.empty()) {
            ssize_t ignored = ::write(log_fd, pending.data(), pending.size());
            (void)ignored;
        }
        pending.clear();
    }
    // All of it on disk: the tests read the log once the port is closed.
    void flush() {
        flush_line();
        write_out();
    }
    void log(const std::string& line) {
        if (log_fd < 0) return;
        if (repeats > 0 && line == last_line) {
            ++repeats;
            return;
        }
        flush_line();
        last_line = line;
        repeats = 1;
    }
};

Stand stand;

std::string hex(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02x", v);
    return b;
}

std::string ioctl_name(unsigned cmd) {
    switch (cmd) {
    case PPEXCL: return "PPEXCL";
    case PPCLAIM: return "PPCLAIM";
    case PPRELEASE: return "PPRELEASE";
    case PPDATADIR: return "PPDATADIR";
    case PPWDATA: return "PPWDATA";
    case PPRDATA: return "PPRDATA";
    case PPRSTATUS: return "PPRSTATUS";
    case PPWCONTROL: return "PPWCONTROL";
    case PPRCONTROL: return "PPRCONTROL";
    case PPSETMODE: return "PPSETMODE";
    case PPNEGOT: return "PPNEGOT";
    }
    return "ioctl " + hex(cmd);
}

int stand_getattr(const char* path, struct stat* st, fuse_file_info*) {
    *st = {};
    if (std::strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    if (std::strcmp(path, file_path) != 0) return -ENOENT;
    st->st_mode = S_IFREG | 0660;
    st->st_nlink = 1;
    return 0;
}

int stand_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*,
                  fuse_readdir_flags) {
    if (std::strcmp(path, "/") != 0) return -ENOENT;
    fill(buf, ".", nullptr, 0, fuse_fill_dir_flags{});
    fill(buf, "..", nullptr, 0, fuse_fill_dir_flags{});
    fill(buf, file_path + 1, nullptr, 0, fuse_fill_dir_flags{});
    return 0;
}

int stand_open(const char* path, fuse_file_info* fi) {
    if (std::strcmp(path, file_path) != 0) return -ENOENT;
    if (stand.fail_open) {
        stand.log(std::string("open = ") + errno_name(stand.fail_open));
        stand.flush();
        return -stand.fail_open;
    }
    fi->fh = stand.next_handle++;
    fi->direct_io = 1;
    fi->nonseekable = 1;
    stand.handles[fi->fh] = Handle{};
    stand.log("open");
    return 0;
}

// The driver releases a claimed port when its file is closed.
int stand_release(const char*, fuse_file_info* fi) {
    stand.handles.erase(fi->fh);
    stand.log("close write-enabled=" + std::to_string(stand.sim->write_enabled()) +
              " data=" + hex(stand.sim->read(adapter_data_register)));
    stand.flush();
    return 0;
}

int stand_read(const char*, char*, size_t, off_t, fuse_file_info*) { return 0; }

int refuse(const std::string& name, int err) {
    stand.log(name + " = " + errno_name(err));
    return -err;
}

int stand_ioctl(const char*, unsigned cmd, void*, fuse_file_info* fi, unsigned, void* data) {
    const std::string name = ioctl_name(cmd);
    ++stand.ioctls;
    if (stand.eio_after >= 0 && stand.ioctls > stand.eio_after) return refuse(name, EIO);
    auto it = stand.handles.find(fi->fh);
    if (it == stand.handles.end()) return refuse(name, EBADF);
    Handle& h = it->second;
    auto* byte = static_cast<unsigned char*>(data);

    // Before the claim the driver takes nothing but PPEXCL and PPCLAIM.
    if (cmd == PPEXCL) {
        if (stand.fail_excl) return refuse(name, stand.fail_excl);
        if (h.registered) return h.exclusive ? 0 : refuse(name, EINVAL); // too late
        h.exclusive = true;
        stand.log(name);
        return 0;
    }
    if (cmd == PPCLAIM) {
        if (stand.fail_claim) return refuse(name, stand.fail_claim);
        if (h.claimed) return refuse(name, EINVAL);
        for (const auto& [fh, other] : stand.handles) {
            if (fh == fi->fh || !other.registered) continue;
            // Exclusive use on either side: the port will not take a second
            // device. Otherwise the kernel would wait for the other claim
            // to end; a test would hang there, so it is refused.
            if (other.exclusive || h.exclusive) return refuse(name, ENXIO);
            if (other.claimed) return refuse(name, EBUSY);
        }
        h.registered = h.claimed = true;
        stand.log(name);
        return 0;
    }
    if (!h.claimed) return refuse(name, EINVAL);

    switch (cmd) {
    case PPRELEASE:
        h.claimed = false;
        stand.log(name);
        return 0;
    case PPDATADIR:
        h.forward = *static_cast<int*>(data) == 0;
        stand.log(name + " " + std::to_string(*static_cast<int*>(data)));
        return 0;
    case PPWDATA:
        // Reversed, the port does not drive the data lines: the adapter sees nothing.
        if (h.forward) stand.sim->write(adapter_data_register, *byte);
        stand.log(name + " " + hex(*byte));
        return 0;
    case PPRDATA:
        *byte = stand.sim->read(adapter_data_register);
        stand.log(name + " " + hex(*byte));
        return 0;
    case PPRSTATUS:
        *byte = stand.sim->read(adapter_status_register);
        stand.log(name + " " + hex(*byte));
        return 0;
    }
    return refuse(name, ENOTTY);
}

void stand_destroy(void*) { stand.flush(); }

bool option(std::string_view arg, std::string_view name, std::string& value) {
    if (arg.substr(0, name.size()) != name || arg.size() <= name.size() || arg[name.size()] != '=')
        return false;
    value = arg.substr(name.size() + 1);
    return true;
}

int usage(const std::string& why) {
    std::fprintf(stderr, "ppdev_stand: %s\n", why.c_str());
    return 2;
}
} // namespace

int main(int argc, char** argv) {
    std::string mountpoint, value, log_path;
    SimOptions so;
    so.latency_ns = 0; // a round trip through FUSE is slower than a real port already
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (option(arg, "--log", value)) {
            log_path = value;
        } else if (option(arg, "--part", value)) {
            so.part = std::atoi(value.c_str());
        } else if (option(arg, "--busy", value)) {
            so.busy_polls = unsigned(std::strtoul(value.c_str(), nullptr, 10));
        } else if (option(arg, "--chip-file", value)) {
            so.contents_file = value;
        } else if (option(arg, "--eio-after", value)) {
            stand.eio_after = std::atoll(value.c_str());
        } else if (option(arg, "--fail-open", value) || option(arg, "--fail-excl", value) ||
                   option(arg, "--fail-claim", value)) {
            int err = errno_value(value);
            if (!err) return usage("unknown errno name " + value);
            (arg[7] == 'o'   ? stand.fail_open
             : arg[7] == 'e' ? stand.fail_excl
                             : stand.fail_claim) = err;
        } else if (arg.substr(0, 1) != "-" && mountpoint.empty()) {
            mountpoint = arg;
        } else {
            return usage("unknown argument " + std::string(arg));
        }
    }
    if (mountpoint.empty()) return usage("no mount point");
    // A scenario killed on a timeout cannot stop its stand: the stand goes
    // with it, and auto_unmount takes the mount away.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (!log_path.empty()) {
        stand.log_fd =
            open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
        if (stand.log_fd < 0) return usage(log_path + ": " + std::strerror(errno));
    }
    std::string sim_error;
    stand.sim = SimProgrammer::open(so, sim_error);
    if (!stand.sim) return usage(sim_error);

    fuse_operations ops{};
    ops.getattr = stand_getattr;
    ops.readdir = stand_readdir;
    ops.open = stand_open;
    ops.release = stand_release;
    ops.read = stand_read;
    ops.ioctl = stand_ioctl;
    ops.destroy = stand_destroy;
    // Foreground and one thread: ioctls arrive in the order the program made
    // them. auto_unmount takes the mount away even when the stand is killed.
    std::string prog = argv[0];
    std::string fg = "-f", single = "-s", o = "-o", opts = "auto_unmount,fsname=ppdev_stand";
    char* fuse_argv[] = {prog.data(), fg.data(),         single.data(), o.data(),
                         opts.data(), mountpoint.data(), nullptr};
    return fuse_main(6, fuse_argv, &ops, nullptr);
}
