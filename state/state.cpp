#include "state/state.h"
#include "platform/adapter.h"
#include "platform/ports.h"
#include "state/chips.h"
#include <cstdlib>
#include <cstring>

int16_t device_type = 0;
ChipOrg device_org = ChipOrg::x16;
uint16_t current_page = 0;
uint8_t* image_buffer = nullptr;
char display_file_name[file_name_size];
uint16_t image_checksum = 0;
const uint16_t data_port = adapter_data_register;
const uint16_t status_port = adapter_status_register;
uint8_t port_shadow = idle_data;

namespace {
constexpr char initial_file_name[] = "noname                              ";
static_assert(sizeof initial_file_name == file_name_size);

struct StateInit {
    StateInit() { state_reset(); }
} state_init;
} // namespace

uint16_t last_page(int type) {
    int pages = device_sizes[type] / 256 - 1;
    return static_cast<uint16_t>(pages < 0 ? 0 : pages);
}

uint16_t word_count() { return device_sizes[device_type] / 2; }

void state_reset() {
    device_type = 0;
    device_org = ChipOrg::x16;
    current_page = 0;
    std::memcpy(display_file_name, initial_file_name, file_name_size);
    image_checksum = 0;
    port_shadow = idle_data;
}

bool state_startup(void* (*allocate)(size_t)) {
    // CS, SK and DI low, data lines 1 to 5 high, before anything else happens.
    port_out(data_port, port_shadow);
    void* buffer = (allocate ? allocate : std::malloc)(image_size);
    if (!buffer) return false;
    image_buffer = static_cast<uint8_t*>(buffer);
    return true;
}
