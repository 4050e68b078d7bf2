// The engine's expression functions as the layers below it reach them
// (sql/expression_service.h). Registered while the driver loads, before any
// statement exists; read without a lock afterwards.
#include "sql/expression_service.h"

namespace {

constinit EXPRESSION_SERVICE registered{};

}  // namespace

void register_expression_service(const EXPRESSION_SERVICE& service) { registered = service; }
const EXPRESSION_SERVICE& expression_service() { return registered; }
