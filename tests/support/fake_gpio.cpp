#include "tests/support/fake_gpio.h"
#include "platform/adapter.h"
#include <cerrno>
#include <cstring>
#include <linux/gpio.h>

namespace {
FakeGpio* fake = nullptr;
constexpr int chip_fd = 100, line_fd = 101;
bool levels[3] = {}; // CS, SK, DI as driven

void drive(SimProgrammer& chip) {
    chip.write(adapter_data_register, adapter_data(levels[0], levels[1], levels[2]));
}

int fail(int err) {
    errno = err;
    return -1;
}

int request(gpio_v2_line_request& r) {
    FakeGpio& f = *fake;
    if (f.v1_kernel) return fail(ENOTTY);
    if (r.num_lines != 4) f.request_error = "not four lines";
    for (unsigned i = 0; i < r.num_lines && i < 4; ++i) {
        if (r.offsets[i] >= f.lines) return fail(EINVAL);
        if (f.busy_lines.count(r.offsets[i])) return fail(EBUSY);
        f.offsets[i] = r.offsets[i];
    }
    // CS, SK, DI outputs driven low from the start, DO an input.
    bool out_ok = false, low_ok = false;
    for (unsigned a = 0; a < r.config.num_attrs; ++a) {
        const auto& at = r.config.attrs[a];
        if (at.attr.id == GPIO_V2_LINE_ATTR_ID_FLAGS && at.mask == 0x7 &&
            at.attr.flags == GPIO_V2_LINE_FLAG_OUTPUT)
            out_ok = true;
        if (at.attr.id == GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES && (at.mask & 0x7) == 0x7 &&
            (at.attr.values & 0x7) == 0)
            low_ok = true;
    }
    if (!(r.config.flags & GPIO_V2_LINE_FLAG_INPUT) || !out_ok || !low_ok)
        f.request_error = "lines not set up as CS, SK, DI out low and DO in";
    f.requested = true;
    f.released = false;
    r.fd = line_fd;
    levels[0] = levels[1] = levels[2] = false;
    drive(f.chip);
    return 0;
}

const GpioCalls fake_calls = {
    [](const char* path, int) {
        if (fake->open_errno) return fail(fake->open_errno);
        if (fake->path != path) return fail(ENOENT);
        return chip_fd;
    },
    [](int fd, unsigned long req, void* arg) {
        FakeGpio& f = *fake;
        if (fd == chip_fd && req == GPIO_V2_GET_LINE_IOCTL)
            return request(*static_cast<gpio_v2_line_request*>(arg));
        if (fd == chip_fd && req == GPIO_GET_CHIPINFO_IOCTL) {
            auto* info = static_cast<gpiochip_info*>(arg);
            std::strcpy(info->name, "gpiochip0");
            std::strcpy(info->label, "pinctrl-fake");
            info->lines = f.lines;
            return 0;
        }
        if (fd != line_fd || f.released) return fail(EBADF);
        const unsigned n = ++f.ioctls;
        f.now_us += f.us_per_ioctl;
        if (f.unplug_at && n >= f.unplug_at) return fail(ENODEV);
        if (n == f.fail_at) return fail(EIO);
        if (n == f.eintr_at) return fail(EINTR);
        if (req == GPIO_V2_LINE_GET_VALUES_IOCTL && ++f.gets == f.fail_get_at) return fail(EIO);
        auto* v = static_cast<gpio_v2_line_values*>(arg);
        if (req == GPIO_V2_LINE_SET_VALUES_IOCTL) {
            for (int i = 0; i < 3; ++i)
                if (v->mask >> i & 1) levels[i] = v->bits >> i & 1;
            drive(f.chip);
            f.last_set = v->bits & v->mask;
            f.sets.push_back(uint8_t(levels[0] | levels[1] << 1 | levels[2] << 2));
            return 0;
        }
        if (req == GPIO_V2_LINE_GET_VALUES_IOCTL) {
            v->bits = 0;
            for (int i = 0; i < 3; ++i)
                if (v->mask >> i & 1) v->bits |= uint64_t(levels[i]) << i;
            if ((v->mask & 8) && (f.chip.read(adapter_status_register) & adapter_do)) v->bits |= 8;
            return 0;
        }
        return fail(EINVAL);
    },
    [](int fd) {
        if (fd == line_fd) fake->released = true;
        return 0;
    },
    [](unsigned us) { fake->now_us += us; },
};
} // namespace

FakeGpio::FakeGpio(const SimOptions& sim) : chip(sim) {
    saved_ = gpio_calls;
    gpio_calls = fake_calls;
    fake = this;
}

FakeGpio::~FakeGpio() {
    gpio_calls = saved_;
    fake = nullptr;
}
