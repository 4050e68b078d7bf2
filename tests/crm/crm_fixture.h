// A SugarCRM link opened outside a connection: its service callback records
// the diagnostics the link posts, and a multiplexor handle holds it as link 2
// so that descriptions can be read through the DAL operations.
#pragma once
#include <gtest/gtest.h>
#include <jansson.h>

#include <string>
#include <vector>

#include "crm/vek.h"
#include "dal/dal.h"

namespace crmtest {

// The strings are copied out of the request, so a test can read them after the callback has
// returned.
struct Posted {
    void* target;
    std::string origin;
    int native;
    std::string sqlstate;
    std::string message;
};

// Shared by whatever links a test opens. The Link constructor empties it, so opening a second link
// drops what the first one posted.
inline std::vector<Posted> posted;

inline void record_request(int32_t code, DAL_REQUEST* req) {
    if (code == DAL_REQUEST_POST_ERROR)
        posted.push_back({req->post.handle, req->post.origin, req->post.native, req->post.sqlstate,
                          req->post.message});
}

class Link {
public:
    Link() {
        posted.clear();
        void* h = nullptr;
        // The callback goes in with the open call, so diagnostics are recorded from the start.
        EXPECT_EQ(DAL_OK, VEKOpen(nullptr, &h, record_request, nullptr));
        conn = static_cast<VEKCONN*>(h);
        // Declares ODBC version 3. This comes before load because the version decides which
        // datetime type is described.
        VEKSetInfo(conn, 0, 3);
        auto link = std::make_unique<DAL_LINK>();
        link->ops = vek_link_ops;
        link->handle = conn;
        // Slots 0 and 1 stay empty, so an operation that reports or uses link 2 can't be right by
        // a zero default.
        dal.links.resize(3);
        dal.links[2] = std::move(link);
        dal.link_count = 3;
    }
    ~Link() {
        VEKDisconnect(conn);
        VEKClose(conn);
    }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // Builds the table list from a metadata text.
    void load(const std::string& metadata) {
        json_error_t error;
        json_t* root = json_loads(metadata.c_str(), 0, &error);
        // The assertion leaves load at once on unreadable text, before build_tables could be
        // handed a null root.
        ASSERT_NE(nullptr, root) << error.text;
        EXPECT_TRUE(build_tables(conn, root));
        json_decref(root);
    }

    DAL_RESULT table(const char* name, DAL_TABLEINFO* info) {
        *info = DAL_TABLEINFO{};
        return DALGetTableInfo(nullptr, &dal, nullptr, 0, nullptr, 0, nullptr, 0, name, SQL_NTS, info);
    }
    std::vector<DAL_COLUMNINFO> columns(const char* name) {
        DAL_TABLEINFO info;
        EXPECT_EQ(DAL_OK, table(name, &info)) << name;
        // Sized from the table's own count, because DALGetColumnInfo refuses a count that differs
        // from it.
        std::vector<DAL_COLUMNINFO> rows(static_cast<size_t>(info.column_count));
        EXPECT_EQ(DAL_OK, DALGetColumnInfo(nullptr, &dal, nullptr, 0, nullptr, 0, name, SQL_NTS, info.column_count,
                                           rows.data(), &info));
        return rows;
    }
    std::vector<std::string> column_names(const char* name) {
        std::vector<std::string> out;
        for (const auto& c : columns(name)) out.push_back(c.column);
        return out;
    }
    std::vector<std::string> table_names() const {
        std::vector<std::string> out;
        for (const auto& t : conn->tables) out.push_back(t.name);
        return out;
    }

    // Opened by the constructor and closed by the destructor. The link entry in dal borrows the
    // same pointer.
    VEKCONN* conn = nullptr;
    DAL_HANDLE dal{};
};

}  // namespace crmtest
