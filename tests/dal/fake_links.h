// Fake links for the multiplexor's tests: three slot tables whose operations
// record what they were called with in one journal and answer as a test
// sets them up.
#pragma once
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dal/dal.h"
#include "frame/handles.h"

namespace fake {

// Stands in for the three links below the multiplexor: the operations in Ops<I> journal their name
// with the link's number, keep some of their arguments in links[I] and answer from the settings
// found there. A test calls reset(), sets the answers in links[i], passes on the tables from ops()
// and afterwards reads links and journal. Both are shared by the whole program, so settings and
// entries last until the next reset(). Rows go from Link::rows into a cursor by a catalog call or
// StartQuery, and Fetch then counts them down in that cursor.
struct Link {
    // Answers.
    DAL_RESULT open_result = DAL_OK;
    DAL_RESULT connect_result = DAL_OK;
    std::string connect_output;          // written by Connect
    DAL_RESULT catalog_result = DAL_OK;  // every catalog call
    int rows = 0;                        // rows a catalog call yields
    bool open_iterator_fails = false;
    std::set<std::string> tables;        // tables GetTableInfo knows
    DAL_RESULT transaction_result = DAL_OK;
    int64_t changed_rows = 0;            // rows Insert, UpdateRow and DeleteRow report

    // What the link saw.
    CONN_ATTR_LIST attributes;           // the list Connect received
    std::optional<std::string> dsn;      // the name Open received (none for NULL)
    int32_t odbc_version = -1;           // SetInfo option 0
    std::optional<std::string> catalog;  // catalog argument of the last catalog call
    int32_t catalog_length = 0;
    std::optional<std::string> fk_catalog;
    int remaining = 0;                   // rows left to fetch
};

inline Link links[3];
inline std::vector<std::string> journal;  // "L<i>:<Operation>"

// Assigns over the three elements in place, so a handle given out by Open still points at its link
// afterwards. A cursor that is already open keeps its own row count.
inline void reset() {
    for (Link& l : links) l = Link{};
    journal.clear();
}

// Compares the text after the three characters "L<i>:", which works because link numbers have one
// digit. "L2:Fetch" matches "Fetch". Calls of all links are returned in the order they were made,
// with the prefix kept so a test can see who was called.
inline std::vector<std::string> calls_of(const std::string& operation) {
    std::vector<std::string> out;
    for (const auto& e : journal)
        if (e.size() > 3 && e.substr(3) == operation) out.push_back(e);
    return out;
}

// Keeps a NULL argument apart from an empty one. With SQL_NTS the text runs to its terminator,
// otherwise exactly length bytes are taken, so "SUGARxx" with length 5 gives "SUGAR". A negative
// length other than SQL_NTS must not be passed, as it would turn into a huge size.
inline std::optional<std::string> text_of(DAL_TEXT text, int32_t length) {
    if (!text) return std::nullopt;
    return length == SQL_NTS ? std::string(text) : std::string(text, static_cast<size_t>(length));
}

// The link number is a template argument because the slots are plain function pointers: each
// instance gets its own functions, which find their entry in links without looking at the handle
// they are passed.
template <int I>
struct Ops {
    // A new cursor has no rows, so fetching before a catalog call or StartQuery ends at once.
    struct Cursor {
        int rows = 0;
    };
    static void note(const char* what) { journal.push_back("L" + std::to_string(I) + ":" + what); }
    static DAL_RESULT Open(DBC*, void** h, DAL_SERVICE, const char* dsn) {
        note("Open");
        links[I].dsn = dsn ? std::optional<std::string>(dsn) : std::nullopt;
        // Results up to DAL_INFO count as success. On a failure the caller's handle is left as it
        // was.
        if (links[I].open_result <= DAL_INFO) *h = &links[I];
        return links[I].open_result;
    }
    static DAL_RESULT Close(void*) {
        note("Close");
        return DAL_OK;
    }
    static DAL_RESULT Connect(void*, CONN_ATTR_LIST* list, void*, char* out, int32_t size) {
        note("Connect");
        // Copied, so a test can look at the list after the call has returned. A NULL list is
        // stored as an empty one.
        links[I].attributes = list ? *list : CONN_ATTR_LIST{};
        // An empty connect_output leaves the caller's buffer untouched. The size does not count
        // the terminator: with size 10, up to ten characters and a zero byte are written, so out
        // needs room for 11.
        if (!links[I].connect_output.empty())
            std::snprintf(out, static_cast<size_t>(size) + 1, "%s", links[I].connect_output.c_str());
        return links[I].connect_result;
    }
    static DAL_RESULT Disconnect(void*) {
        note("Disconnect");
        return DAL_OK;
    }
    static DAL_RESULT GetInfo(void*, int32_t item, void* answer) {
        // The answer depends on the item, for example 105 for item 5, so a test can tell that the
        // item number came through.
        note("GetInfo");
        *static_cast<int32_t*>(answer) = 100 + item;
        return DAL_OK;
    }
    static DAL_RESULT SetInfo(void*, int32_t option, int32_t value) {
        note("SetInfo");
        if (option == 0) links[I].odbc_version = value;
        return DAL_OK;
    }
    static DAL_RESULT GetTableInfo(void*, void*, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT table, int32_t len,
                                   DAL_TABLEINFO* info) {
        note("GetTableInfo");
        // The table name must not be NULL, because the optional is dereferenced unchecked.
        std::string name = *text_of(table, len);
        if (!links[I].tables.count(name)) return DAL_NOT_FOUND;
        std::snprintf(info->table, sizeof info->table, "%s", name.c_str());
        info->column_count = 2;
        return DAL_OK;
    }
    static DAL_RESULT GetColumnInfo(void*, void*, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT table, int32_t len,
                                    int32_t count, DAL_COLUMNINFO* columns) {
        note("GetColumnInfo");
        if (!links[I].tables.count(*text_of(table, len))) return DAL_NOT_FOUND;
        for (int32_t i = 0; i < count; ++i) {
            columns[i].ordinal = i + 1;
            columns[i].used = 1;
            // -7 is no index into links, so a test can tell whether the caller put its own link
            // number here.
            columns[i].link_index = -7;
        }
        return DAL_OK;
    }
    static void* OpenIterator(STMT*, void*) {
        note("OpenIterator");
        // The caller owns the cursor and gives it back through CloseIterator. A failing open is
        // journalled too.
        return links[I].open_iterator_fails ? nullptr : new Cursor;
    }
    static void CloseIterator(void* c) {
        note("CloseIterator");
        delete static_cast<Cursor*>(c);
    }
    static void ResetIterator(void*) { note("ResetIterator"); }
    static DAL_RESULT Fetch(void* c) {
        auto* cursor = static_cast<Cursor*>(c);
        // The end of the rows is not journalled: with two rows, three calls return DAL_OK, DAL_OK
        // and DAL_NO_DATA but leave two "Fetch" entries.
        if (cursor->rows <= 0) return DAL_NO_DATA;
        --cursor->rows;
        note("Fetch");
        return DAL_OK;
    }
    // Shared by the four catalog operations, so links[I] shows only the latest call. The cursor
    // receives its rows even when catalog_result is a failure.
    static DAL_RESULT catalog(void* c, const char* what, DAL_TEXT cat, int32_t len) {
        note(what);
        links[I].catalog = text_of(cat, len);
        links[I].catalog_length = len;
        static_cast<Cursor*>(c)->rows = links[I].rows;
        return links[I].catalog_result;
    }
    static DAL_RESULT Tables(void* c, DAL_TEXT cat, int32_t cl, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT,
                             int32_t) {
        return catalog(c, "Tables", cat, cl);
    }
    static DAL_RESULT Columns(void* c, DAL_TEXT cat, int32_t cl, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT,
                              int32_t) {
        return catalog(c, "Columns", cat, cl);
    }
    static DAL_RESULT Statistics(void* c, DAL_TEXT cat, int32_t cl, DAL_TEXT, int32_t, DAL_TEXT, int32_t, int32_t,
                                 int32_t) {
        return catalog(c, "Statistics", cat, cl);
    }
    static DAL_RESULT ForeignKeys(void* c, DAL_TEXT pk, int32_t pkl, DAL_TEXT, int32_t, DAL_TEXT, int32_t,
                                  DAL_TEXT fk, int32_t fkl, DAL_TEXT, int32_t, DAL_TEXT, int32_t) {
        // Kept in a field of its own, since catalog() records a single catalog name and gets the
        // primary key's.
        links[I].fk_catalog = text_of(fk, fkl);
        return catalog(c, "ForeignKeys", pk, pkl);
    }
    // The value names its origin: link 2, column 3 gives 203. The requested type and the buffer
    // size are ignored, so the buffer must hold an int32_t.
    static DAL_RESULT GetData(void*, int32_t column, int32_t, void* buffer, SQLLEN, SQLLEN* length) {
        note("GetData");
        *static_cast<int32_t*>(buffer) = I * 100 + column;
        *length = 4;
        return DAL_OK;
    }
    static DAL_RESULT StartQuery(void* c, DAL_TABLEINFO*, DAL_COLUMNINFO*, int32_t*, int32_t count,
                                 RESTRICTION** restrictions) {
        note("StartQuery");
        static_cast<Cursor*>(c)->rows = links[I].rows;
        RESTRICTION** list = nullptr;
        bool alternatives = false;
        // Called for its alternatives flag, which is passed back as DAL_INFO so that a test can
        // see it. The restrictions do not filter the rows.
        restriction_list(count, restrictions, &list, &alternatives);
        return alternatives ? DAL_INFO : DAL_OK;
    }
    static DAL_RESULT CreateTable(void*, DAL_TABLEINFO*, int32_t, void*, int32_t, void*, int32_t, void*) {
        note("CreateTable");
        return I == DAL_LINK_INFO_SCHEMA ? DAL_ERROR : DAL_OK;
    }
    static DAL_RESULT StartTransaction(DBC*, void*) {
        note("StartTransaction");
        return links[I].transaction_result;
    }
    static DAL_RESULT EndTransaction(DBC*, void*, int32_t) {
        note("EndTransaction");
        return links[I].transaction_result;
    }
    static DAL_RESULT Insert(void*, DAL_TABLEINFO*, int32_t, DAL_COLUMN_VALUE*, int64_t* rows, void*) {
        note("Insert");
        *rows = links[I].changed_rows;
        return DAL_OK;
    }
    static DAL_RESULT DeleteRow(void*, DAL_TABLEINFO*, int32_t, RESTRICTION*, int64_t* rows) {
        note("DeleteRow");
        *rows = links[I].changed_rows;
        return DAL_OK;
    }
    static DAL_RESULT UpdateRow(void*, DAL_TABLEINFO*, int32_t, RESTRICTION*, int32_t, DAL_COLUMN_VALUE*,
                                int64_t* rows, void*) {
        note("UpdateRow");
        *rows = links[I].changed_rows;
        return DAL_OK;
    }
    static DAL_RESULT CreateUser(void*, const char*, const char*) {
        note("CreateUser");
        return DAL_OK;
    }

    static DAL_LINK_OPS table() {
        DAL_LINK_OPS o{};
        o.Open = Open;
        o.Close = Close;
        o.Connect = Connect;
        o.Disconnect = Disconnect;
        // The other two links keep NULL in these slots, because the table starts zeroed.
        // CreateUser stays NULL in the tables built here.
        if (I == DAL_LINK_SUGAR) {
            o.GetInfo = GetInfo;
            o.SetInfo = SetInfo;
        }
        o.GetTableInfo = GetTableInfo;
        o.GetColumnInfo = GetColumnInfo;
        o.OpenIterator = OpenIterator;
        o.CloseIterator = CloseIterator;
        o.ResetIterator = ResetIterator;
        o.Fetch = Fetch;
        o.Tables = Tables;
        o.Columns = Columns;
        o.Statistics = Statistics;
        o.ForeignKeys = ForeignKeys;
        o.GetData = GetData;
        o.StartQuery = StartQuery;
        o.CreateTable = CreateTable;
        o.StartTransaction = StartTransaction;
        o.EndTransaction = EndTransaction;
        o.Insert = Insert;
        o.DeleteRow = DeleteRow;
        o.UpdateRow = UpdateRow;
        return o;
    }
};

inline const DAL_LINK_OPS* ops(int i) {
    // Built on the first call and kept until the program ends, so the pointers stay valid. The
    // index must be 0, 1 or 2.
    static const DAL_LINK_OPS tables[3] = {Ops<0>::table(), Ops<1>::table(), Ops<2>::table()};
    return &tables[i];
}

// A table with CreateUser filled, for link 2.
inline const DAL_LINK_OPS* ops_with_users() {
    // Filled in a copy, so the table that ops(2) returns still has no CreateUser.
    static const DAL_LINK_OPS table = [] {
        DAL_LINK_OPS o = Ops<2>::table();
        o.CreateUser = Ops<2>::CreateUser;
        return o;
    }();
    return &table;
}

}  // namespace fake
