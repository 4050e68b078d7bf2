// A statement record with only a pool and a diagnostics store, for code that
// posts its failures on a statement (the literal parser, parameter values).
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "frame/handles.h"
#include "support/diag.h"

class BareStatement : public ::testing::Test {
protected:
    void SetUp() override {
        pool_ = tv_mem_alloc_handle(nullptr);
        stmt_ = new STMT{};
        stmt_->kind = KIND_STMT;
        stmt_->pool = pool_;
        stmt_->diag = CreateErrorHeader(pool_, nullptr);
    }
    void TearDown() override {
        FreeErrorHeader(stmt_->diag);
        delete stmt_;
        tv_mem_release_handle(pool_);
    }
    // "SQLSTATE message" of the one record posted since the last call ("" when
    // none, "several records" for more), which must have the origin "ISO 9075"
    // and level 2; the store is emptied.
    std::string posted() {
        std::string out;
        DiagRecordView r;
        if (DiagRecordCount(stmt_->diag) == 1 && DiagGetRecord(stmt_->diag, 1, &r)) {
            out = r.sqlstate + " " + r.message;
            EXPECT_EQ(r.origin, "ISO 9075") << out;
            EXPECT_EQ(r.level, 2) << out;
        } else if (DiagRecordCount(stmt_->diag) > 1) {
            out = "several records";
        }
        SetupErrorHeader(stmt_->diag, 0);
        return out;
    }
    MEM_HANDLE pool_ = nullptr;
    STMT* stmt_ = nullptr;
};
