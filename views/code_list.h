#pragma once
#include <cstdint>

void draw_code_list();                // the page on view, a fresh checksum, the status line
void draw_status_line();              // device line and status row, with the last checksum
uint16_t image_checksum_of_device();  // the checksum rule over the selected device
void normalise_file_name(char* name); // the 37-byte field, in place
