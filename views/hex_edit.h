#pragma once
void hex_edit();
