#pragma once
// Message 10 (contractData), the longest layout we speak, in both directions.

#include <string>

#include "quire/tws/messages.hpp"
#include "wire_fields.hpp"

namespace quire::tws {

std::string write_contract_data(const ContractData& message, int server_version);
// Reads the fields after the message id; faults are left in the reader.
ContractData read_contract_data(wire::Reader& reader, int server_version);

}  // namespace quire::tws
