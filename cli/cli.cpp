#include "cli/cli.h"
#include "cli/commands.h"
#include "cli/file_safety.h"
#include "cli/run.h"
#include "platform/ports.h"
#include "platform/socket_port.h"
#include "production/board.h"
#include "production/gang.h"
#include "production/interrupt.h"
#include "production/pool_source.h"
#include "production/progress.h"
#include "production/repeat.h"
#include "records/output.h"
#include "records/run_log.h"
#include "records/store.h"
#include "state/state.h"
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Every check of the files, before the port is touched: -1 to go on, else
// the exit status.
int check_files(Run& run) {
    CliOptions& o = run.opt;
    const CommandInfo& c = *o.command;
    std::string error;
    if (!o.log.empty() && !can_write(o.log, "the log ", error)) {
        run.report.log.clear(); // said once, not again by a failing append
        return finish(run, Outcome::setup_error, error);
    }
    // A clash is the likelier slip, and says more, than a log that is no log.
    if (!files_apart(o, c.writes_file, error) || (!o.log.empty() && !run_log_check(o.log, error))) {
        run.report.log.clear(); // the log may be one of the two, or an image
        return finish(run, Outcome::setup_error, error);
    }
    // A --repeat read's pattern may be longer than the names it makes.
    // Several sockets: each one's name, the first chips' under --repeat.
    const unsigned sockets = unsigned(socket_setups(o.platform).size());
    for (unsigned k = 0; c.writes_file && o.files[0] != "-" && k < sockets; ++k) {
        const unsigned socket = sockets > 1 ? k + 1 : 0;
        const std::string name = o.repeat      ? repeat_name(o.files[0], o.repeat_first + k, socket)
                                 : sockets > 1 ? repeat_name(o.files[0], 0, socket)
                                               : o.files[0];
        if ((o.repeat && !repeat_file_new(name, error)) || !can_write(name, "", error))
            return finish(run, Outcome::setup_error, error);
    }
    std::vector<uint8_t>* inputs[] = {&run.file, &run.second};
    for (size_t k = 0; k < c.inputs && k < o.files.size(); ++k)
        if (!image_file_read(o.files[k], o.format, o.order, run.bytes, o.pad, *inputs[k], error,
                             run.x8))
            return finish(run, Outcome::setup_error, error);
    if (!o.backup.empty()) {
        struct stat st;
        if (lstat(o.backup.c_str(), &st) == 0)
            return finish(run, Outcome::setup_error,
                          "backup file " + o.backup + " exists; not overwriting it");
        if (!can_write(o.backup, "the backup ", error))
            return finish(run, Outcome::setup_error, error);
    }
    return -1;
}

// The command on the chip in the socket, as it is now.
int chip_command(Run& run) {
    const int status =
        run.opt.command->probes_itself ? -1 : before_chip(run, run.opt.command->writes_file);
    return status >= 0 ? status : run.opt.command->run(run);
}

// The store lost after the chip was worked on: its verdict stands, and the
// number stays reserved (a run known gone gives it back).
int store_lost(Run& run, const std::string& error) {
    cli_error(error);
    return settle(run, Outcome::store_failed);
}

// The chip with the next serial number over the image, taken when the chip
// is there; the number is used only once the chip holds it, written and
// verified, and given back otherwise. taken, when given, puts the number on
// record before the chip is touched.
int with_serial(Run& run, const std::function<bool(const Report&, std::string&)>& taken = nullptr) {
    if (!run.serial) return chip_command(run);
    const CliOptions& o = run.opt;
    // The number is taken as the pass begins: an empty socket or a chip of
    // another type takes none, which on several sockets at once would go to
    // a chip after it, or, with none after it, out of the file for good.
    if (!o.command->probes_itself)
        if (const int status = before_chip(run, o.command->writes_file); status >= 0) return status;
    const bool pool = !run.serial->pool().empty();
    uint64_t number = 0;
    std::string error;
    if (!run.serial->take(number, error)) return finish(run, Outcome::setup_error, error);
    if (!serial_check(o.serial_layout, run.x8, run.bytes, number, pool ? 0 : o.serial_step,
                      error)) {
        std::string ignored;
        run.serial->give_back(number, ignored);
        return finish(run, Outcome::setup_error, error);
    }
    serial_put(run.file, o.serial_layout, run.x8, number);
    run.report.serial = number;
    if (o.serial_layout.format == SerialFormat::mac)
        run.report.serial_text = serial_text(number, SerialFormat::mac);
    run.report.serial_place = serial_place(o.serial_layout, run.x8);
    if (taken && !taken(run.report, error)) {
        std::string ignored;
        run.serial->give_back(number, ignored);
        return finish(run, Outcome::setup_error, error);
    }
    const int status = o.command->run(run);
    if (status != exit_ok) {
        if (!run.serial->give_back(number, error)) return store_lost(run, error);
        return status;
    }
    run.serial_used = true; // the chip holds it, whatever the file says
    if (!run.serial->use(number, error)) {
        if (pool)
            // The store cannot learn that the chip holds it: once this run is
            // gone the number goes back to the pool, so the chip must not go on.
            return store_lost(run, error + "; the chip holds " +
                                       serial_text(number, o.serial_layout.format) +
                                       ", which the pool could not take as used: keep the chip "
                                       "apart");
        return finish(run, Outcome::setup_error,
                      "the chip holds serial number " + std::to_string(number) +
                          ", yet the serial file still says so: " + error);
    }
    return status;
}

// "ftdi:SERIAL": the adapter's own serial number, for the record.
std::string adapter_serial(const std::string& port) {
    return port.rfind("ftdi:", 0) == 0 ? port.substr(5) : "";
}

// A chip with --records: its record is made before the chip is touched and
// completed as the run's report ends.
int recorded_chip(Run& run) {
    if (!run.store) return with_serial(run);
    const CliOptions& o = run.opt;
    auto record = std::make_shared<ChipRecord>();
    record->time = record_time(std::time(nullptr));
    record->station = o.station.empty() ? host_name() : o.station;
    record->socket = std::to_string(run.report.socket ? run.report.socket : 1);
    record->operator_name = o.operator_name;
    record->job = o.job;
    record->command = o.command->name;
    if (o.type >= 0) record->type = chip_type(o.type).name;
    record->marking = run.report.marking;
    record->org = o.org == ChipOrg::x8 ? 8 : 16;
    record->file = o.files.empty() ? "" : o.files[0];
    record->adapter_port = o.platform.port.empty() ? "sim" : o.platform.port;
    record->adapter_serial = adapter_serial(o.platform.port);
    if (run.serial) record->pool = run.serial->pool();
    std::string error;
    if (!run.store->begin_record(*record, error)) return finish(run, Outcome::setup_error, error);
    std::shared_ptr<RecordStore> store = run.store;
    const auto start = std::chrono::steady_clock::now();
    const auto serial_of = [record](const Report& r) {
        if (!r.serial) return;
        record->serial = *r.serial;
        record->serial_text = r.serial_text.empty() ? std::to_string(*r.serial) : r.serial_text;
    };
    run.report.on_end = [store, record, start, serial_of](Report& r, int status) {
        ChipRecord& c = *record;
        const Digest* data = r.logged ? &*r.logged : r.digests.empty() ? nullptr : &r.digests[0];
        if (data) {
            c.crc32 = data->crc32;
            c.sha256 = data->sha256;
        }
        serial_of(r);
        // Lost already, and said so: its record stays "running", as the number stays reserved.
        if (r.result == outcome_row(Outcome::store_failed).result) return status;
        c.result = r.result;
        c.exit_status = status;
        c.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::string why;
        if (store->end_record(c, why)) return status;
        cli_error(why);
        return exit_usage;
    };
    // A run killed in the middle of the chip leaves a record that names its number.
    return with_serial(run, [&](const Report& r, std::string& why) {
        serial_of(r);
        return store->end_record(*record, why);
    });
}

// The run's name and the chip's size in the run's organisation.
void size_run(Run& run) {
    const CliOptions& o = run.opt;
    run.name = o.command->name;
    run.x8 = o.org == ChipOrg::x8;
    if (run.x8) run.unit = "byte";
    if (o.type < 0) return;
    // The part as marked: a plain type is no maker's, a BR93L66 no AT93C66.
    run.name += " " + chip_marking_name({o.type, o.marking});
    // A byte image must not pass for a word image in a record of the run.
    if (run.x8) run.name += " (8-bit)";
    run.bytes = chip_type(o.type).bytes;
    run.words = uint16_t(chip_units(o.type, o.org));
}

Report fresh_report(const CliOptions& o) {
    Report report;
    report.command = o.command->name;
    if (o.type >= 0) report.type = chip_type(o.type).name;
    if (o.type >= 0) report.marking = chip_marking_name({o.type, o.marking});
    report.org = o.org == ChipOrg::x8 ? 8 : 16;
    if (works_on_chip(o)) report.port = o.platform.port.empty() ? "sim" : o.platform.port;
    report.files = o.files;
    report.json = o.json;
    report.quiet = o.quiet;
    report.max_list = o.max_list;
    report.log = o.log;
    report.text_to_stderr = o.command->writes_file && o.files[0] == "-";
    return report;
}

// No bar on standard error for a socket among several: it is one socket's.
struct QuietProgress final : ProgressWatch {
    void pass_begun(const std::string&, uint16_t) override {}
    void words_done(uint16_t) override {}
};

// What a socket among several runs on: its port (for the records) and its context.
struct GangSocket {
    std::string port;
    SocketContext* context;
};

// The board on the terminal: the loop, or several sockets, when standard
// output is a terminal and the text is wanted there as it comes.
std::unique_ptr<Board> open_board(const CliOptions& o, const std::vector<GangSocket>& sockets) {
    if (o.plain || o.json || o.quiet || isatty(STDOUT_FILENO) != 1) return nullptr;
    if (!o.repeat && sockets.size() < 2) return nullptr;
    std::vector<std::string> ports;
    for (const GangSocket& g : sockets) ports.push_back(g.port);
    if (ports.empty()) ports.push_back(o.platform.port.empty() ? "sim" : o.platform.port);
    return board_open(std::string(o.command->name) + (o.repeat ? " --repeat" : ""), ports);
}

// --repeat: each chip a run of its own, with its own report, line and log
// line; sockets empty: the run's one socket.
int repeat(Run& base, const std::vector<GangSocket>& sockets = {}, Board* board = nullptr) {
    base.looped = true;
    const CliOptions& o = base.opt;
    RepeatSettings settings;
    settings.command = o.command->name;
    settings.type = o.type;
    settings.org = o.org;
    settings.count = o.repeat_count;
    settings.first = o.repeat_first;
    settings.settle_ms = o.settle_ms;
    settings.json = o.json;
    settings.quiet = o.quiet;
    settings.serial = base.serial != nullptr;
    settings.serial_mac = o.serial_layout.format == SerialFormat::mac;
    // A pool's own step is not known here: its runs are named by ones.
    if (base.serial && base.serial->pool().empty()) settings.serial_step = o.serial_step;
    // Before the wait: a chip is not read to no end, nor a number found not to fit after it.
    const auto ready = [&](unsigned n, std::string& error) {
        // With several sockets the socket is known only as the chip begins: each is checked then.
        for (unsigned k = 0; o.command->writes_file && k < std::max<size_t>(1, sockets.size());
             ++k) {
            const std::string name = repeat_name(o.files[0], n, sockets.empty() ? 0 : k + 1);
            if (!repeat_file_new(name, error) || !can_write(name, "", error)) return false;
        }
        uint64_t number = 0;
        return !base.serial ||
               (base.serial->peek(number, error) &&
                serial_check(o.serial_layout, base.x8, base.bytes, number,
                             base.serial->pool().empty() ? o.serial_step : 0, error));
    };
    const auto run_chip = [&](unsigned n, unsigned socket) {
        QuietProgress quiet;
        if (board)
            progress_watch(&board->progress(socket ? socket : 1));
        else if (socket)
            progress_watch(&quiet);
        CliOptions chip_options = o;
        if (socket) chip_options.platform.port = sockets[socket - 1].port;
        if (o.command->writes_file) chip_options.files[0] = repeat_name(o.files[0], n, socket);
        Report report = fresh_report(chip_options);
        report.chip = n;
        report.socket = socket;
        if (board) report.text_out = [board](const std::string& text) { board->line(text); };
        Run chip(chip_options, report);
        size_run(chip);
        chip.file = base.file;
        chip.serial = base.serial;
        chip.store = base.store;
        chip.socket = socket ? sockets[socket - 1].context : base.socket;
        const auto start = std::chrono::steady_clock::now();
        int status = recorded_chip(chip);
        report.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        progress_watch(nullptr);
        // Told before the record, which may turn the result into output-failed.
        RepeatChip c;
        c.port_failed = report.result == outcome_row(Outcome::port_failure).result;
        c.interrupted = report.result == outcome_row(Outcome::interrupted).result || c.port_failed;
        c.unverified = c.interrupted && chip.unverified;
        c.verdict = report.verdict;
        {
            std::lock_guard lock(gang_output_lock());
            c.status = report_finish(report, status);
        }
        c.serial_used = chip.serial_used;
        c.serial = report.serial.value_or(0);
        c.has_serial = report.serial.has_value();
        return c;
    };
    std::vector<SocketContext*> contexts;
    for (const GangSocket& g : sockets) contexts.push_back(g.context);
    if (contexts.empty()) contexts.push_back(base.socket);
    return repeat_chips(contexts, settings, ready, run_chip, board);
}

// The simulated socket holds the chip the command names, strapped as --org says.
void sim_holds_the_chip(CliOptions& o) {
    if (!o.platform.sim_part_given && o.type >= 0) {
        o.platform.sim.part = o.type;
        if (o.org == ChipOrg::x8) o.platform.sim.org8 = true;
    }
}

// A socket of the run, not the screen's program state, on its lines; the
// port's idle pattern first, as at every start.
void set_up_socket(SocketContext& socket, uint8_t* image, const CliOptions& o, Lines* lines) {
    socket.image = image;
    socket.type = o.type >= 0 ? o.type : 0;
    socket.org = o.org;
    socket.bit_delay_us = o.platform.bit_delay_us;
    socket.erase_by_words = o.platform.erase_by_words;
    socket.attach(lines);
    socket.port.write_shadow();
}

int on_chip(Run& run, PortDevice* device) {
    CliOptions& o = run.opt;
    // Caught from here on, where the port is had. While the files are read
    // nothing is held yet, and a pipe that never ends must still give way
    // to Ctrl+C: there a signal ends the program as it would any other.
    interrupt_catch();
    sim_holds_the_chip(o);
    if (device) {
        port_attach(device);
    } else if (!attach_port_devices(o.platform)) {
        // The reason is already on standard error; the object must not read as a blank verdict.
        if (o.json) run.report.verdict = "the port could not be set up; standard error says why";
        return settle(run, Outcome::setup_error);
    }
    // The run's own socket, not the screen's program state. Its image is on
    // the stack: a heap that could fail is not needed for one chip.
    SocketContext socket;
    uint8_t image[image_size] = {};
    set_up_socket(socket, image, o, opened_lines());
    run.socket = &socket;

    std::unique_ptr<Board> board = o.repeat ? open_board(o, {}) : nullptr;
    int status = o.repeat ? repeat(run, {}, board.get()) : recorded_chip(run);
    if (board) board->close();
    socket.attach(nullptr);
    run.socket = nullptr;
    if (device) {
        port_attach(nullptr);
    } else if (!detach_port_devices() && status == exit_ok) {
        // A trace or chip file that could not be written, a port that failed.
        status = settle(run, Outcome::setup_error);
    }
    return status;
}

// The late failures of a socket's port once its chip is done: a chip file
// that could not be written, a port that failed.
bool said_late(const SocketPort& port, unsigned socket) {
    const std::string late = port.late_error();
    if (!late.empty()) cli_error("socket " + std::to_string(socket) + ": " + late);
    return !late.empty();
}

int socket_done(Run& run, const SocketPort& port, int status) {
    if (status != exit_ok || !said_late(port, run.report.socket)) return status;
    return settle(run, Outcome::setup_error);
}

// Several sockets: each its own port, context and thread, each chip its own
// line, JSON object and log line.
int on_sockets(Run& base) {
    CliOptions& o = base.opt;
    interrupt_catch();
    sim_holds_the_chip(o);
    const std::vector<SocketSetup> setups = socket_setups(o.platform);
    std::vector<std::unique_ptr<SocketPort>> ports;
    for (size_t k = 0; k < setups.size(); ++k) {
        std::string error;
        std::unique_ptr<SocketPort> port = SocketPort::open(
            setups[k], unsigned(k + 1), o.platform.bit_delay_us, error, o.platform.phase_ns);
        if (!port) {
            for (auto& p : ports) p->abandon();
            return finish(base, Outcome::setup_error,
                          "socket " + std::to_string(k + 1) + ": " + error);
        }
        ports.push_back(std::move(port));
    }
    std::vector<std::unique_ptr<SocketContext>> contexts;
    std::vector<std::vector<uint8_t>> images(setups.size(), std::vector<uint8_t>(image_size));
    std::vector<GangSocket> sockets;
    for (size_t k = 0; k < setups.size(); ++k) {
        auto socket = std::make_unique<SocketContext>(ports[k]->device());
        set_up_socket(*socket, images[k].data(), o, ports[k]->lines());
        sockets.push_back({setups[k].port.empty() ? "sim" : setups[k].port, socket.get()});
        contexts.push_back(std::move(socket));
    }
    // The file's numbers given back go to the next chip of any socket.
    std::unique_ptr<SharedSerials> shared;
    if (base.serial && base.serial->pool().empty())
        shared = std::make_unique<SharedSerials>(*base.serial);
    if (shared) base.serial = shared.get();
    std::unique_ptr<Board> board = open_board(o, sockets);
    int status = 0;
    if (o.repeat) {
        status = repeat(base, sockets, board.get());
        // A socket file that went bad, a chip file that could not be written:
        // said once the loop is over, as with one socket.
        for (size_t k = 0; k < ports.size(); ++k)
            if (said_late(*ports[k], unsigned(k + 1)) && status == exit_ok)
                status = settle(base, Outcome::setup_error);
    } else {
        base.looped = true; // every socket reports its own chip
        status = gang_run(unsigned(setups.size()), [&](unsigned k) {
            QuietProgress quiet;
            progress_watch(board ? &board->progress(k) : &quiet);
            if (board) board->state(k, RepeatState::working, "");
            CliOptions so = o;
            so.platform.port = setups[k - 1].port;
            so.platform.sim = setups[k - 1].sim;
            if (so.command->writes_file) so.files[0] = repeat_name(o.files[0], 0, k);
            Report report = fresh_report(so);
            report.socket = k;
            if (board) report.text_out = [&board](const std::string& text) { board->line(text); };
            Run run(so, report);
            size_run(run);
            run.file = base.file;
            run.serial = base.serial;
            run.store = base.store;
            run.socket = sockets[k - 1].context;
            int chip_status = recorded_chip(run);
            chip_status = socket_done(run, *ports[k - 1], chip_status);
            progress_watch(nullptr);
            if (board)
                board->state(k, chip_status == exit_ok ? RepeatState::passed : RepeatState::failed,
                             chip_status != exit_ok ? report.verdict
                             : report.serial
                                 ? (report.serial_text.empty() ? std::to_string(*report.serial)
                                                               : report.serial_text)
                                 : "");
            std::lock_guard lock(gang_output_lock());
            return report_finish(report, chip_status);
        });
    }
    if (board) board->close();
    for (auto& socket : contexts) socket->attach(nullptr);
    base.serial = nullptr;
    return status;
}

int run_command(Run& run, PortDevice* device) {
    if (int s = check_files(run); s >= 0) return s;
    if (!works_on_chip(run.opt)) return run.opt.command->run(run);
    // Locked for the whole run, and the first number checked, before the port.
    CliOptions& o = run.opt;
    SerialFile serial(o.serial_step);
    std::unique_ptr<SerialSource> pool;
    std::string error;
    // Refused before the chip, as a file that cannot be written is: no line is logged.
    const auto refuse = [&](const std::string& why) {
        run.report.log.clear();
        return finish(run, Outcome::setup_error, why);
    };
    if (!o.records.empty()) {
        // A store out of reach or refusing is said before the chip is touched.
        run.store = RecordStore::open(o.records, error);
        if (!run.store) return refuse(error);
    }
    if (o.serial && !o.serial_pool.empty()) {
        PoolState state;
        if (!run.store->pool_state(o.serial_pool, state, error))
            return refuse(error.empty() ? "no pool " + o.serial_pool + " in " + run.store->name() +
                                              " (wirelark pool create makes it)"
                                        : error);
        SerialFormat format = SerialFormat::bin;
        parse_serial_format(state.pool.format, format);
        if (o.serial_format_given && format != o.serial_layout.format)
            return refuse(
                "--serial-format=" + std::string(serial_format_name(o.serial_layout.format)) +
                ", yet pool " + o.serial_pool + " holds " + state.pool.format + " numbers");
        o.serial_layout.format = format;
        if (!serial_layout_check(o.serial_layout, run.x8, error)) return refuse(error);
        pool = pool_source(*run.store, o.serial_pool, o.station.empty() ? host_name() : o.station);
        uint64_t number = 0;
        if (!pool->peek(number, error) ||
            !serial_check(o.serial_layout, run.x8, run.bytes, number, 0, error))
            return refuse(error);
        run.serial = pool.get();
    } else if (o.serial) {
        uint64_t number = 0;
        if (!serial.open(o.serial_file, o.serial_start_given, o.serial_start, error,
                         o.serial_start_hex_digits, o.serial_start_mac) ||
            !serial.peek(number, error) ||
            !serial_check(o.serial_layout, run.x8, run.bytes, number, o.serial_step, error))
            return refuse(error);
        run.serial = &serial;
    }
    if (!device && socket_setups(o.platform).size() > 1) return on_sockets(run);
    return on_chip(run, device);
}
} // namespace

bool cli_is_command(const char* word) { return word[0] != '-' && word[0] != '\0'; }

int cli_run(CliOptions& o, PortDevice* device) {
    Report report = fresh_report(o);
    Run run(o, report);
    if (!o.command->reports) return o.command->run(run);
    // A reader of standard output that goes (head, a tee that dies) must not
    // end the run between a chip and its record: the write fails instead,
    // and the run ends with its log line and output-failed.
    std::signal(SIGPIPE, SIG_IGN);
    size_run(run);
    progress_quiet(o.quiet);
    int status = run_command(run, device);
    interrupt_release();
    // A loop has reported every chip and its summary; only a late failure is left to say.
    if (run.looped) return status;
    return report_finish(report, status);
}

int cli_usage_answer(int argc, char** argv, int status) {
    if (status != exit_usage) return status;
    const char* command = "";
    bool json = false;
    for (int i = 1; i < argc && std::string_view(argv[i]) != "--"; ++i) {
        // An option word is never taken as a value, so "--json" is the flag.
        json |= std::string_view(argv[i]) == "--json";
        if (!*command && cli_is_command(argv[i]) && find_command(argv[i])) command = argv[i];
    }
    if (!json) return status;
    Report report;
    report.command = argc > 1 && cli_is_command(argv[1]) ? argv[1] : command;
    report.json = true;
    CliOptions none;
    Run run(none, report);
    finish(run, Outcome::usage_error, cli_last_error());
    return report_finish(report, status);
}

namespace {
// The command line taken and checked: -1 to run, else the exit status.
int prepare(int argc, char** argv, CliOptions& options) {
    // A closed standard stream would lend its number to the next file opened
    // (the chip file, the trace), and what is meant for the stream would land
    // there: each is held open on /dev/null instead (standard output on
    // /dev/full, so that what is written to it fails).
    bool closed[3] = {};
    for (int fd = 0; fd < 3; ++fd)
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            closed[fd] = true;
            if (fd == 1) output_was_closed();
            const char* stand_in = fd == 1 ? "/dev/full" : "/dev/null";
            if (::open(stand_in, fd == 0 ? O_RDONLY : O_WRONLY) != fd &&
                ::open("/dev/null", O_WRONLY) != fd)
                return exit_usage;
        }
    if (int status = parse_command_line(argc, argv, options); status >= 0) return status;
    const bool to_stdout = options.command->writes_file;
    // Raw chip bytes on the screen would be taken as terminal controls.
    if (to_stdout && options.files[0] == "-" && options.format != FileFormat::ihex &&
        isatty(STDOUT_FILENO) == 1)
        return cli_error("standard output is a terminal; raw bytes are not for the screen (name "
                         "a file, use a pipe, or --format=ihex)");
    for (const std::string& f : options.files)
        if (f == "-" && closed[to_stdout ? 1 : 0])
            return cli_error(to_stdout
                                 ? "standard output is closed; nothing to write the image to"
                                 : "standard input is closed; nothing to read the image from");
    return -1;
}
} // namespace

int cli_main(int argc, char** argv) {
    CliOptions options;
    if (int status = prepare(argc, argv, options); status >= 0)
        return cli_usage_answer(argc, argv, status);
    return cli_run(options);
}
