#pragma once
void cmd_read();
void cmd_blank();
void cmd_erase();
void cmd_program();
void cmd_auto();
void cmd_verify();
