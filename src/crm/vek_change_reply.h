// Reading the server's reply to a change: a PUT or POST is answered with
// the record as the server now holds it, a DELETE with the record's id. A
// reply that is not that, or a record that does not hold a value that was
// sent, means the change was not made as asked.
#pragma once
#include <string>
#include <vector>

#include "crm/vek.h"

struct json_t;
struct SUGARRESPONSE;

// What a change sent.
struct VekSentChange {
    VekMethod method = VEK_PUT;
    const VEKTABLE* table = nullptr;
    std::string id;                // the record's id; for an insert the id it was given, else empty
    const json_t* body = nullptr;  // the members sent
};

// A sent member the record does not hold.
struct VekMismatch {
    std::string column;
    std::string sent;  // compact JSON texts, cut to a readable length
    std::string held;
};

struct VekReplyCheck {
    std::string not_record;  // why the reply is not the record (empty: it is)
    std::string record_id;   // the id the record has (an insert's new id)
    std::vector<VekMismatch> mismatches;
};

// Reads a status-200 reply to a change.
VekReplyCheck vek_check_change_reply(const VekSentChange& change, const SUGARRESPONSE* reply);

// Whether the value the server holds for a column is the value sent for
// it, as the server keeps values of that kind: numbers compared as numbers
// (a decimal rounded to its field's scale, as its database column keeps
// it), dates and times as instants, texts with the blanks SugarCRM trims,
// arrays and objects by the members sent.
bool vek_value_taken(const VEKCOLUMN& column, const json_t* sent, const json_t* held);
