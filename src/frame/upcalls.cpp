// The functions the layers above the frame register for it (frame/upcalls.h).
// Registration happens while the driver loads, before any handle exists, so
// the records are read afterwards without a lock.
#include "frame/upcalls.h"

namespace {

constinit MULTIPLEXOR_HOOKS multiplexor{};
constinit STATEMENT_HOOKS statement{};
constinit REPLICA_LOADER replicas = nullptr;

}  // namespace

void register_multiplexor_hooks(const MULTIPLEXOR_HOOKS& hooks) { multiplexor = hooks; }
void register_statement_hooks(const STATEMENT_HOOKS& hooks) { statement = hooks; }
void register_replica_loader(REPLICA_LOADER loader) { replicas = loader; }

const MULTIPLEXOR_HOOKS& multiplexor_hooks() { return multiplexor; }
const STATEMENT_HOOKS& statement_hooks() { return statement; }
REPLICA_LOADER replica_loader() { return replicas; }
