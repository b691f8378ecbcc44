#include "cli/run.h"

namespace {
constexpr OutcomeRow outcomes[] = {
    {Outcome::ok, "ok", exit_ok, false},
    {Outcome::chip, "chip", exit_ok, false},
    {Outcome::mismatch, "mismatch", exit_check_failed, false},
    {Outcome::not_blank, "not-blank", exit_check_failed, false},
    {Outcome::unstable, "unstable", exit_check_failed, false},
    {Outcome::write_failed, "write-failed", exit_check_failed, false},
    {Outcome::write_test_failed, "write-test-failed", exit_check_failed, false},
    {Outcome::no_chip, "no-chip", exit_no_chip, false},
    {Outcome::wrong_chip, "wrong-chip", exit_no_chip, false},
    {Outcome::stuck_low, "stuck-low", exit_no_chip, false},
    {Outcome::contradictory, "contradictory", exit_no_chip, false},
    // Only the verdict is printed, on standard error, and --json carries it too.
    {Outcome::setup_error, "setup-error", exit_usage, true},
    {Outcome::port_failure, "port-failure", exit_usage, true},
    {Outcome::interrupted, "interrupted", exit_interrupted, true},
    // The line saying why is written at exit, once for all output.
    {Outcome::output_failed, output_failed_result, output_failed_status, false},
    // The chip's verdict stands; a line on standard error says what the store did.
    {Outcome::store_failed, "store-failed", exit_usage, false},
    // Its line is on standard error already.
    {Outcome::usage_error, "usage-error", exit_usage, false},
};
} // namespace

const OutcomeRow& outcome_row(Outcome outcome) {
    for (const OutcomeRow& r : outcomes)
        if (r.outcome == outcome) return r;
    return outcomes[0];
}

int settle(Run& run, Outcome outcome) {
    const OutcomeRow& row = outcome_row(outcome);
    run.report.result = row.result;
    return row.exit_status;
}

int finish(Run& run, Outcome outcome, std::string verdict) {
    run.report.verdict = std::move(verdict);
    run.report.verdict_is_error = outcome_row(outcome).error;
    return settle(run, outcome);
}
