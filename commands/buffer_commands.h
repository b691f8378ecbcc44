#pragma once
void cmd_type();
void cmd_load();
void cmd_save();
void cmd_clear();
void cmd_about();
