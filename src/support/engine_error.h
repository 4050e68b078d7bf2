// The one exception type of the SQL engine: the validator and the evaluator
// post their diagnostic first, then throw this to unwind to the place that
// ends the statement's work. It carries nothing.
#pragma once

struct EngineError {};
