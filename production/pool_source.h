#pragma once
// Serial numbers from a pool of the record store, which stations share: each
// number reserved in a transaction as a chip's pass begins, held by this run
// (its station, host and process) until the chip holds it or gives it back.
#include "production/serial_number.h"
#include <memory>
#include <string>

class RecordStore;

std::unique_ptr<SerialSource> pool_source(RecordStore& store, const std::string& pool,
                                          const std::string& station);
