// The registered row sink (engine/row_sink.h).
#include "engine/row_sink.h"

namespace {

constinit ROW_SINK registered{};

}  // namespace

void register_row_sink(const ROW_SINK& sink) { registered = sink; }
const ROW_SINK& row_sink() { return registered; }
