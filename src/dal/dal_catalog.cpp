// Catalog calls, DDL, DCL and transactions routed to the links.
//
// A catalog call goes to every link in turn (fan-out) or to the one link that
// its catalog argument names ("<link name>$<rest>"); its rows are then read
// with DALFetch, link after link.
#include <strings.h>

#include <cstring>
#include <string>

#include "dal/dal.h"
#include "dal/dal_internal.h"
#include "frame/handles.h"

namespace {

// A catalog argument after the link-naming rule has been applied.
struct CatalogArg {
    // The text may point into work below, so an instance has to outlive the link call and must not
    // be copied: the copy's text would still point into the first object's buffer.
    DAL_TEXT text;
    int32_t length;
    int32_t link = -1;  // the named link, -1 when none is named
    char work[DAL_NAME_SIZE];
};

// Applies the rule to one catalog argument. false (with a diagnostic) when
// the argument does not fit the 128-byte work buffer.
bool split_catalog(DAL_ITERATOR* it, DAL_TEXT text, int32_t length, CatalogArg* out) {
    // Until a link matches, the output is the caller's own pointer and length, so an argument that
    // names no link is passed on as it came. A null text, an empty text and a negative length
    // other than SQL_NTS end up this way too.
    out->text = text;
    out->length = length;
    out->link = -1;
    if (!text) return true;
    // The counted form stops at a terminator inside the given length: length 10 with the text "ab"
    // gives n = 2.
    size_t n;
    if (length == SQL_NTS)
        n = std::strlen(text);
    else if (length < 0)
        return true;
    else
        n = strnlen(text, static_cast<size_t>(length));
    if (n == 0) return true;
    // One byte is kept for the terminator: n = 127 fits, n = 128 is refused, with or without a '$'
    // in the text. The diagnostic needs a statement; without one the caller just sees false.
    if (n >= sizeof out->work) {
        if (it->stmt)
            PostDalError(it->stmt, DAL_ORIGIN_ROUTING, 0, "HY090",
                         "Invalid string or buffer length: a catalog name is at most 127 bytes");
        return false;
    }
    std::memcpy(out->work, text, n);
    out->work[n] = '\0';
    // The cut is made at the first '$', so "SALES$dbo" is compared as "SALES", and a link whose
    // own name contains a '$' cannot be matched here.
    char* dollar = std::strchr(out->work, '$');
    if (!dollar) return true;
    *dollar = '\0';
    for (size_t i = 0; i < it->dal->links.size(); ++i) {
        DAL_LINK* link = dal_link(it->dal, static_cast<int32_t>(i));
        if (!link || strcasecmp(link->name, out->work) != 0) continue;
        out->link = static_cast<int32_t>(i);
        const char* rest = dollar + 1;
        // "SALES$dbo" leaves "dbo" as a terminated string, while "SALES$" leaves null with length
        // 0. Either way the link does not see its own name as a prefix.
        if (*rest) {
            out->text = rest;
            out->length = SQL_NTS;
        } else {
            out->text = nullptr;
            out->length = 0;
        }
        return true;
    }
    // No link of that name: the argument goes everywhere unchanged.
    return true;
}

// Gives the present links one status ahead of a named call. With DAL_ERROR the links that are not
// asked count as having no rows; named_result then writes the named link's own status, so it has
// to run afterwards.
void mark_all(DAL_ITERATOR* it, int32_t status) {
    for (auto& link : it->dal->links)
        if (link) link->status = status;
}

// Marker result of a link whose slot is empty.
constexpr DAL_RESULT NO_SLOT = -1;

// Records the result of a named link. A link that answers with information
// still delivers its rows; a link without the operation delivers none.
DAL_RESULT named_result(DAL_LINK* link, DAL_RESULT r) {
    // A missing operation on the named link is an empty result, not a failure: the caller gets
    // DAL_OK, and the DAL_ERROR status marks the link as having no rows.
    if (r == NO_SLOT) {
        link->status = DAL_ERROR;
        return DAL_OK;
    }
    // Status and return value part here: DAL_INFO is stored as DAL_OK because there are rows to
    // read, yet the caller still gets DAL_INFO.
    link->status = r == DAL_INFO ? DAL_OK : r;
    return r;
}

// Fans a call out to every link whose slot is filled. The result is 1 when a
// link answered 1, 3 when every link that was asked failed, else 0.
template <typename Call>
DAL_RESULT fan_out(DAL_ITERATOR* it, Call call) {
    bool info = false;
    // asked counts the links that have the operation, failed those of them that answered
    // DAL_ERROR. With three links, one without the slot, one failing and one answering 0, asked is
    // 2 and failed is 1, so the result is DAL_OK.
    int asked = 0, failed = 0;
    for (size_t i = 0; i < it->dal->links.size(); ++i) {
        DAL_LINK* link = it->dal->links[i].get();
        if (!link) continue;
        // A link without a cursor is not called, but it counts as asked and failed.
        void* cursor = dal_cursor(it, static_cast<int32_t>(i));
        DAL_RESULT r = cursor ? call(link, cursor) : DAL_ERROR;
        // This test has to come before the counting: if a link without the operation were counted
        // as asked, failed would stay below asked and hide that the others had failed.
        if (r == NO_SLOT) {  // the slot is not filled: this link has no rows
            link->status = DAL_ERROR;
            continue;
        }
        ++asked;
        // A failure takes this link out and the loop goes on, so one failing link does not cost
        // the caller the rows of the others. Answers other than DAL_ERROR leave link->status as it
        // was.
        if (r == DAL_ERROR) {
            link->status = DAL_ERROR;
            ++failed;
        } else if (r == DAL_INFO) {
            info = true;
        }
    }
    // The asked > 0 test matters when no link has the operation: 0 == 0 would otherwise turn an
    // empty result into an error.
    if (asked > 0 && failed == asked) return DAL_ERROR;
    return info ? DAL_INFO : DAL_OK;
}

// Starts a catalog call: opens the pending cursors and sets the code.
bool begin_catalog(DAL_ITERATOR* it, int32_t code) {
    if (!it || !it->dal) return false;
    // The -1 asks for the cursors of all links. The fields below are written after the open, so
    // when it fails this function has not touched the iterator's earlier code and position.
    if (!dal_open_link_iterators(it, -1)) return false;
    it->catalog_code = code;
    // Reading starts at the first link and may move on to the next. DALGetTypeInfo sets single the
    // other way, to stay on one link.
    it->current = 0;
    it->single = 0;
    it->at_end = 0;
    return true;
}

// Runs a catalog call: on the named link, or over every link.
template <typename Call>
DAL_RESULT route(DAL_ITERATOR* it, const CatalogArg& arg, Call call) {
    // arg.link comes from a match in split_catalog or from an index DALStatistics has checked, so
    // the link is present and named_result can write to it.
    if (arg.link >= 0) {
        mark_all(it, DAL_ERROR);
        DAL_LINK* link = dal_link(it->dal, arg.link);
        void* cursor = dal_cursor(it, arg.link);
        DAL_RESULT r = cursor ? call(link, cursor, arg.text, arg.length) : DAL_ERROR;
        return named_result(link, r);
    }
    // The inner lambda adds the catalog argument, so one call object serves both ways. Here no
    // link was named, and arg still holds the caller's text and length.
    return fan_out(it, [&](DAL_LINK* link, void* cursor) { return call(link, cursor, arg.text, arg.length); });
}

// The link a user operation goes to: the named one (without regard to
// case), or link 2.
DAL_LINK* user_link(DAL_ITERATOR* it, const char* name, int32_t* index) {
    // A null or empty name falls through to link 2, but a name that matches nothing is an error.
    // That is stricter than split_catalog, which sends an unknown name everywhere.
    if (name && *name) {
        for (size_t i = 0; i < it->dal->links.size(); ++i) {
            DAL_LINK* link = it->dal->links[i].get();
            if (link && strcasecmp(link->name, name) == 0) {
                *index = static_cast<int32_t>(i);
                return link;
            }
        }
        dal_post_routing(it, "Unable to match LINK specification");
        return nullptr;
    }
    *index = DAL_LINK_SUGAR;
    // This slot can be empty too, since DALConnect leaves a link out when its record cannot be
    // allocated; the caller then gets the same diagnostic as for an unknown name.
    DAL_LINK* link = dal_link(it->dal, DAL_LINK_SUGAR);
    if (!link) dal_post_routing(it, "Unable to match LINK specification");
    return link;
}

// The link a DDL call goes to: the one named in the description, or link 2.
DAL_LINK* ddl_link(DAL_ITERATOR* it, const DAL_TABLEINFO* info, int32_t* index) {
    // A null description is treated like an empty link name and also leads to link 2.
    return user_link(it, info ? info->link_name : nullptr, index);
}

// Opens the cursor of one link, where begin_catalog opens those of all links.
bool open_one(DAL_ITERATOR* it, int32_t index) { return dal_open_link_iterators(it, index); }

}  // namespace

extern "C" {

// The pattern of the catalog calls that route by name: open the cursors and reset the iterator,
// resolve the catalog argument, then call the links. A catalog that is too long fails after the
// cursors are open but before a link is asked.
DAL_RESULT DALTables(DAL_ITERATOR* it, DAL_TEXT catalog, int32_t catalog_len, DAL_TEXT schema, int32_t schema_len,
                     DAL_TEXT table, int32_t table_len, DAL_TEXT types, int32_t types_len) {
    if (!begin_catalog(it, DAL_CATALOG_TABLES)) return DAL_ERROR;
    CatalogArg arg;
    if (!split_catalog(it, catalog, catalog_len, &arg)) return DAL_ERROR;
    // cat and cl are handed in by route. Using the captured catalog in their place would send the
    // named link its own prefix. The remaining arguments reach the links unchanged.
    return route(it, arg, [&](DAL_LINK* l, void* c, DAL_TEXT cat, int32_t cl) {
        return l->ops.Tables ? l->ops.Tables(c, cat, cl, schema, schema_len, table, table_len, types, types_len)
                             : NO_SLOT;
    });
}

// Takes the same path as DALTables. An unfilled slot yields NO_SLOT, which is read as a link
// without rows and not as an error.
DAL_RESULT DALColumns(DAL_ITERATOR* it, DAL_TEXT catalog, int32_t catalog_len, DAL_TEXT schema, int32_t schema_len,
                      DAL_TEXT table, int32_t table_len, DAL_TEXT column, int32_t column_len) {
    if (!begin_catalog(it, DAL_CATALOG_COLUMNS)) return DAL_ERROR;
    CatalogArg arg;
    if (!split_catalog(it, catalog, catalog_len, &arg)) return DAL_ERROR;
    return route(it, arg, [&](DAL_LINK* l, void* c, DAL_TEXT cat, int32_t cl) {
        return l->ops.Columns ? l->ops.Columns(c, cat, cl, schema, schema_len, table, table_len, column, column_len)
                              : NO_SLOT;
    });
}

// Stores the same code as DALTablePrivileges, so catalog_code alone does not tell the two calls
// apart.
DAL_RESULT DALColumnPrivileges(DAL_ITERATOR* it, DAL_TEXT catalog, int32_t catalog_len, DAL_TEXT schema,
                               int32_t schema_len, DAL_TEXT table, int32_t table_len, DAL_TEXT column,
                               int32_t column_len) {
    if (!begin_catalog(it, DAL_CATALOG_PRIVILEGES)) return DAL_ERROR;
    CatalogArg arg;
    if (!split_catalog(it, catalog, catalog_len, &arg)) return DAL_ERROR;
    return route(it, arg, [&](DAL_LINK* l, void* c, DAL_TEXT cat, int32_t cl) {
        return l->ops.ColumnPrivileges
                   ? l->ops.ColumnPrivileges(c, cat, cl, schema, schema_len, table, table_len, column, column_len)
                   : NO_SLOT;
    });
}

// Follows DALColumnPrivileges without the column argument, and uses a slot of its own: a link may
// fill one of the two and not the other.
DAL_RESULT DALTablePrivileges(DAL_ITERATOR* it, DAL_TEXT catalog, int32_t catalog_len, DAL_TEXT schema,
                              int32_t schema_len, DAL_TEXT table, int32_t table_len) {
    if (!begin_catalog(it, DAL_CATALOG_PRIVILEGES)) return DAL_ERROR;
    CatalogArg arg;
    if (!split_catalog(it, catalog, catalog_len, &arg)) return DAL_ERROR;
    return route(it, arg, [&](DAL_LINK* l, void* c, DAL_TEXT cat, int32_t cl) {
        return l->ops.TablePrivileges ? l->ops.TablePrivileges(c, cat, cl, schema, schema_len, table, table_len)
                                      : NO_SLOT;
    });
}

// A link prefix is honoured in the catalog argument alone; schema and table go to the links as
// given.
DAL_RESULT DALPrimaryKeys(DAL_ITERATOR* it, DAL_TEXT catalog, int32_t catalog_len, DAL_TEXT schema,
                          int32_t schema_len, DAL_TEXT table, int32_t table_len) {
    if (!begin_catalog(it, DAL_CATALOG_PRIMARY_KEYS)) return DAL_ERROR;
    CatalogArg arg;
    if (!split_catalog(it, catalog, catalog_len, &arg)) return DAL_ERROR;
    return route(it, arg, [&](DAL_LINK* l, void* c, DAL_TEXT cat, int32_t cl) {
        return l->ops.PrimaryKeys ? l->ops.PrimaryKeys(c, cat, cl, schema, schema_len, table, table_len) : NO_SLOT;
    });
}

// identifier_type, scope and nullable are passed on uninterpreted, and no range check is made on
// them here.
DAL_RESULT DALSpecialColumns(DAL_ITERATOR* it, int32_t identifier_type, DAL_TEXT catalog, int32_t catalog_len,
                             DAL_TEXT schema, int32_t schema_len, DAL_TEXT table, int32_t table_len, int32_t scope,
                             int32_t nullable) {
    if (!begin_catalog(it, DAL_CATALOG_SPECIAL_COLUMNS)) return DAL_ERROR;
    CatalogArg arg;
    if (!split_catalog(it, catalog, catalog_len, &arg)) return DAL_ERROR;
    return route(it, arg, [&](DAL_LINK* l, void* c, DAL_TEXT cat, int32_t cl) {
        return l->ops.SpecialColumns ? l->ops.SpecialColumns(c, identifier_type, cat, cl, schema, schema_len, table,
                                                             table_len, scope, nullable)
                                     : NO_SLOT;
    });
}

DAL_RESULT DALStatistics(DAL_ITERATOR* it, DAL_TEXT catalog, int32_t catalog_len, DAL_TEXT schema,
                         int32_t schema_len, DAL_TEXT table, int32_t table_len, int32_t unique, int32_t reserved,
                         int32_t link_index) {
    if (!it || !it->dal) return DAL_ERROR;
    // A link index narrows the call before the catalog is looked at, so just that link's cursor is
    // opened. An index without a link is refused with a diagnostic; a negative index means no
    // choice was made and takes the begin_catalog way.
    if (link_index >= 0) {
        if (!dal_link(it->dal, link_index)) {
            dal_post_routing(it, "Unable to match LINK specification");
            return DAL_ERROR;
        }
        if (!dal_open_link_iterators(it, link_index)) return DAL_ERROR;
        // The same reset as in begin_catalog, repeated because that function would open the
        // cursors of all links. Keep the two in step when a field is added.
        it->catalog_code = DAL_CATALOG_STATISTICS;
        it->current = 0;
        it->single = 0;
        it->at_end = 0;
    } else if (!begin_catalog(it, DAL_CATALOG_STATISTICS)) {
        return DAL_ERROR;
    }
    CatalogArg arg;
    if (!split_catalog(it, catalog, catalog_len, &arg)) return DAL_ERROR;
    auto call = [&](DAL_LINK* l, void* c, DAL_TEXT cat, int32_t cl) {
        return l->ops.Statistics
                   ? l->ops.Statistics(c, cat, cl, schema, schema_len, table, table_len, unique, reserved)
                   : NO_SLOT;
    };
    // A link named in the catalog wins: with link_index 1 and a catalog naming link 2, arg.link
    // stays 2. With no name there, link_index decides and the catalog text goes out unchanged.
    if (arg.link < 0 && link_index >= 0) arg.link = link_index;
    // Needed when the catalog names a link other than link_index: up to here just the cursor of
    // link_index was opened, and route needs one for the link it calls.
    if (arg.link >= 0 && !dal_open_link_iterators(it, arg.link)) return DAL_ERROR;
    return route(it, arg, call);
}

DAL_RESULT DALForeignKeys(DAL_ITERATOR* it, DAL_TEXT pk_catalog, int32_t pk_catalog_len, DAL_TEXT pk_schema,
                          int32_t pk_schema_len, DAL_TEXT pk_table, int32_t pk_table_len, DAL_TEXT fk_catalog,
                          int32_t fk_catalog_len, DAL_TEXT fk_schema, int32_t fk_schema_len, DAL_TEXT fk_table,
                          int32_t fk_table_len) {
    if (!begin_catalog(it, DAL_CATALOG_FOREIGN_KEYS)) return DAL_ERROR;
    // Two objects are needed because each holds its own work buffer, and both texts are still in
    // use when the link is called.
    CatalogArg pk, fk;
    if (!split_catalog(it, pk_catalog, pk_catalog_len, &pk)) return DAL_ERROR;
    if (!split_catalog(it, fk_catalog, fk_catalog_len, &fk)) return DAL_ERROR;
    // Two different names are refused, since a single link has to answer for both tables. One name
    // is enough to route the call; the other side may stay unnamed.
    if (pk.link >= 0 && fk.link >= 0 && pk.link != fk.link) {
        dal_post_routing(it, "SQLForeignKeys not currently supported across LINKS");
        return DAL_ERROR;
    }
    // Only a named argument is replaced by its rest.
    DAL_TEXT pkc = pk.link >= 0 ? pk.text : pk_catalog;
    // With the primary side "SALES$dbo" and a null foreign side, the link gets "dbo" for the first
    // and null for the second.
    int32_t pkl = pk.link >= 0 ? pk.length : pk_catalog_len;
    DAL_TEXT fkc = fk.link >= 0 ? fk.text : fk_catalog;
    int32_t fkl = fk.link >= 0 ? fk.length : fk_catalog_len;
    // Both catalogs are settled by now and captured, so the call takes just link and cursor and
    // fits fan_out directly. route does not fit, as it hands over a single catalog.
    auto call = [&](DAL_LINK* l, void* c) {
        return l->ops.ForeignKeys ? l->ops.ForeignKeys(c, pkc, pkl, pk_schema, pk_schema_len, pk_table, pk_table_len,
                                                       fkc, fkl, fk_schema, fk_schema_len, fk_table, fk_table_len)
                                  : NO_SLOT;
    };
    // If both sides name a link, the check above has made sure that it is the same one, so either
    // index will do.
    int32_t named = pk.link >= 0 ? pk.link : fk.link;
    if (named >= 0) {
        // The same steps as the named branch of route: the other links are marked first, then the
        // named one gets its own status.
        mark_all(it, DAL_ERROR);
        DAL_LINK* link = dal_link(it->dal, named);
        void* cursor = dal_cursor(it, named);
        DAL_RESULT r = cursor ? call(link, cursor) : DAL_ERROR;
        return named_result(link, r);
    }
    return fan_out(it, call);
}

// The catalog is not split here: a "$" prefix reaches the links as part of the text, and no link
// can be singled out by it.
DAL_RESULT DALProcedures(DAL_ITERATOR* it, DAL_TEXT catalog, int32_t catalog_len, DAL_TEXT schema,
                         int32_t schema_len, DAL_TEXT procedure, int32_t procedure_len) {
    if (!begin_catalog(it, DAL_CATALOG_NONE)) return DAL_ERROR;
    return fan_out(it, [&](DAL_LINK* l, void* c) {
        return l->ops.Procedures
                   ? l->ops.Procedures(c, catalog, catalog_len, schema, schema_len, procedure, procedure_len)
                   : NO_SLOT;
    });
}

// Like DALProcedures, it hands the catalog on unsplit and records DAL_CATALOG_NONE.
DAL_RESULT DALProcedureColumns(DAL_ITERATOR* it, DAL_TEXT catalog, int32_t catalog_len, DAL_TEXT schema,
                               int32_t schema_len, DAL_TEXT procedure, int32_t procedure_len, DAL_TEXT column,
                               int32_t column_len) {
    if (!begin_catalog(it, DAL_CATALOG_NONE)) return DAL_ERROR;
    return fan_out(it, [&](DAL_LINK* l, void* c) {
        return l->ops.ProcedureColumns ? l->ops.ProcedureColumns(c, catalog, catalog_len, schema, schema_len,
                                                                 procedure, procedure_len, column, column_len)
                                       : NO_SLOT;
    });
}

// Asks one link, the one at DAL_LINK_VIEWS, and returns its answer directly. Neither named_result
// nor fan_out is involved, so link->status is not written here.
DAL_RESULT DALGetTypeInfo(DAL_ITERATOR* it, int32_t sql_type) {
    if (!it || !it->dal) return DAL_ERROR;
    DAL_LINK* link = dal_link(it->dal, DAL_LINK_VIEWS);
    if (!link) return DAL_ERROR;
    if (!dal_open_link_iterators(it, DAL_LINK_VIEWS)) return DAL_ERROR;
    // single together with current ties the iterator to this link's cursor, so the other links
    // play no part in the reading.
    it->single = 1;
    it->current = DAL_LINK_VIEWS;
    it->at_end = 0;
    // A link without the operation gives an empty result, unlike the DDL calls below, which fail.
    if (!link->ops.GetTypeInfo) return DAL_NO_DATA;
    return link->ops.GetTypeInfo(dal_cursor(it, DAL_LINK_VIEWS), sql_type);
}

// DDL routed by the description's link name.

DAL_RESULT DALCreateTable(DAL_ITERATOR* it, DAL_TABLEINFO* info, int32_t column_count, void* columns,
                          int32_t constraint_count, void* constraints, int32_t item_count, void* items) {
    // The DDL calls share these steps: resolve the link, open its cursor, test the slot, call.
    // user_link overwrites index whenever it returns a link, so the 0 is not used for routing. A
    // null iterator fails without a diagnostic.
    int32_t index = 0;
    DAL_LINK* link = it ? ddl_link(it, info, &index) : nullptr;
    if (!link || !open_one(it, index)) return DAL_ERROR;
    // Here a missing operation is an error with a diagnostic: passing over it as the catalog calls
    // do would report success for a table that was not created.
    if (!link->ops.CreateTable) {
        dal_post_routing(it, "DDL operation not supported");
        return DAL_ERROR;
    }
    return link->ops.CreateTable(dal_cursor(it, index), info, column_count, columns, constraint_count, constraints,
                                 item_count, items);
}

DAL_RESULT DALCreateIndex(DAL_ITERATOR* it, DAL_TABLEINFO* info, void* index_desc, int32_t non_unique,
                          int32_t column_count, void* columns) {
    // index is the number of the link; the index to be created is described by index_desc.
    int32_t index = 0;
    DAL_LINK* link = it ? ddl_link(it, info, &index) : nullptr;
    if (!link || !open_one(it, index)) return DAL_ERROR;
    if (!link->ops.CreateIndex) {
        dal_post_routing(it, "DDL operation not supported");
        return DAL_ERROR;
    }
    return link->ops.CreateIndex(dal_cursor(it, index), info, index_desc, non_unique, column_count, columns);
}

DAL_RESULT DALDropTable(DAL_ITERATOR* it, DAL_TABLEINFO* info) {
    int32_t index = 0;
    // The number found here goes both to open_one and to dal_cursor; the two have to agree, since
    // no other link's cursor is opened by this call.
    DAL_LINK* link = it ? ddl_link(it, info, &index) : nullptr;
    if (!link || !open_one(it, index)) return DAL_ERROR;
    if (!link->ops.DropTable) {
        dal_post_routing(it, "DDL operation not supported");
        return DAL_ERROR;
    }
    return link->ops.DropTable(dal_cursor(it, index), info);
}

// The table description picks the link; index_desc is handed on without being looked at.
DAL_RESULT DALDropIndex(DAL_ITERATOR* it, DAL_TABLEINFO* info, void* index_desc) {
    int32_t index = 0;
    DAL_LINK* link = it ? ddl_link(it, info, &index) : nullptr;
    if (!link || !open_one(it, index)) return DAL_ERROR;
    if (!link->ops.DropIndex) {
        dal_post_routing(it, "DDL operation not supported");
        return DAL_ERROR;
    }
    return link->ops.DropIndex(dal_cursor(it, index), info, index_desc);
}

// DCL and ALTER TABLE go to the link whose index the description holds.

static DAL_LINK* owner_link(DAL_ITERATOR* it, const DAL_TABLEINFO* info) {
    // A null iterator or description fails without a diagnostic. After a non-null return the
    // caller may read info->link_index, and that link's cursor has been opened.
    if (!it || !info) return nullptr;
    // Unlike ddl_link, there is no falling back to link 2: a description whose link cannot be
    // found is an error.
    DAL_LINK* link = dal_table_link(it->dal, info);
    if (!link) {
        dal_post_routing(it, "Unable to match LINK specification");
        return nullptr;
    }
    if (!open_one(it, info->link_index)) return nullptr;
    return link;
}

// The link name in the description plays no part here. owner_link finds the link, and the cursor
// is taken by the same description's link_index.
DAL_RESULT DALGrant(DAL_ITERATOR* it, DAL_TABLEINFO* info, void* privilege) {
    DAL_LINK* link = owner_link(it, info);
    if (!link) return DAL_ERROR;
    if (!link->ops.Grant) {
        dal_post_routing(it, "DDL operation not supported");
        return DAL_ERROR;
    }
    return link->ops.Grant(dal_cursor(it, info->link_index), info, privilege);
}

// Grant and Revoke are separate slots, so each call tests its own; a link may offer one without
// the other.
DAL_RESULT DALRevoke(DAL_ITERATOR* it, DAL_TABLEINFO* info, void* privilege) {
    DAL_LINK* link = owner_link(it, info);
    if (!link) return DAL_ERROR;
    if (!link->ops.Revoke) {
        dal_post_routing(it, "DDL operation not supported");
        return DAL_ERROR;
    }
    return link->ops.Revoke(dal_cursor(it, info->link_index), info, privilege);
}

// Name and number of the column are both passed on; whether they agree is not checked here.
DAL_RESULT DALDropColumn(DAL_ITERATOR* it, DAL_TABLEINFO* info, const char* column, int32_t column_number) {
    DAL_LINK* link = owner_link(it, info);
    if (!link) return DAL_ERROR;
    if (!link->ops.DropColumn) {
        dal_post_routing(it, "DDL operation not supported");
        return DAL_ERROR;
    }
    return link->ops.DropColumn(dal_cursor(it, info->link_index), info, column, column_number);
}

// count is handed over with the columns and is not compared with what they hold.
DAL_RESULT DALAddColumn(DAL_ITERATOR* it, DAL_TABLEINFO* info, int32_t count, void* columns) {
    DAL_LINK* link = owner_link(it, info);
    if (!link) return DAL_ERROR;
    if (!link->ops.AddColumn) {
        dal_post_routing(it, "DDL operation not supported");
        return DAL_ERROR;
    }
    return link->ops.AddColumn(dal_cursor(it, info->link_index), info, count, columns);
}

// Goes to link 2 whatever the description says: info is not read for the routing, just passed to
// the operation.
DAL_RESULT DALAddConstraint(DAL_ITERATOR* it, DAL_TABLEINFO* info, int32_t count, void* constraints, void* a,
                            void* b) {
    if (!it || !it->dal) return DAL_ERROR;
    DAL_LINK* link = dal_link(it->dal, DAL_LINK_SUGAR);
    if (!link) {
        dal_post_routing(it, "Unable to match LINK specification");
        return DAL_ERROR;
    }
    if (!open_one(it, DAL_LINK_SUGAR)) return DAL_ERROR;
    if (!link->ops.AddConstraint) {
        dal_post_routing(it, "DDL operation not supported");
        return DAL_ERROR;
    }
    return link->ops.AddConstraint(dal_cursor(it, DAL_LINK_SUGAR), info, count, constraints, a, b);
}

// A null or empty link_name means link 2. The slot is tested after the cursor is open, as in the
// DDL calls, and the diagnostic names the user operation.
DAL_RESULT DALCreateUser(DAL_ITERATOR* it, const char* user, const char* password, const char* link_name) {
    if (!it || !it->dal) return DAL_ERROR;
    int32_t index = 0;
    DAL_LINK* link = user_link(it, link_name, &index);
    if (!link || !open_one(it, index)) return DAL_ERROR;
    if (!link->ops.CreateUser) {
        dal_post_routing(it, "VEKCreateUser not supported in VEK Driver");
        return DAL_ERROR;
    }
    return link->ops.CreateUser(dal_cursor(it, index), user, password);
}

// Routes by the same rule as DALCreateUser, so a user created without a link name is looked for on
// link 2 when none is given here either.
DAL_RESULT DALDropUser(DAL_ITERATOR* it, const char* user, const char* link_name) {
    if (!it || !it->dal) return DAL_ERROR;
    int32_t index = 0;
    DAL_LINK* link = user_link(it, link_name, &index);
    if (!link || !open_one(it, index)) return DAL_ERROR;
    if (!link->ops.DropUser) {
        dal_post_routing(it, "VEKDropUser not supported in VEK Driver");
        return DAL_ERROR;
    }
    return link->ops.DropUser(dal_cursor(it, index), user);
}

// Transactions: every link in order; the first failure stops the walk.

DAL_RESULT DALStartTransaction(DBC* dbc, DAL_HANDLE* dal) {
    if (!dal) return DAL_ERROR;
    // A repeated start is answered with DAL_OK and no link is called again.
    if (dal->transaction_active) return DAL_OK;
    DAL_RESULT result = DAL_OK;
    for (auto& link : dal->links) {
        if (!link || !link->ops.StartTransaction) continue;
        // The link's connection handle is used, not a cursor, so transactions need no iterator.
        DAL_RESULT r = link->ops.StartTransaction(dbc, link->handle);
        if (r == DAL_ERROR) {
            result = DAL_ERROR;
            break;
        }
        // DAL_INFO survives later DAL_OK answers; a later failure replaces it.
        if (r == DAL_INFO) result = DAL_INFO;
    }
    // Set after a failure as well: links earlier in the order may have started, and
    // DALEndTransaction returns at once when the flag is clear.
    dal->transaction_active = 1;
    return result;
}

DAL_RESULT DALEndTransaction(DBC* dbc, DAL_HANDLE* dal, int32_t completion) {
    if (!dal) return DAL_ERROR;
    // Without an active transaction no link is called, so ending twice gives DAL_OK the second
    // time.
    if (!dal->transaction_active) return DAL_OK;
    DAL_RESULT result = DAL_OK;
    for (auto& link : dal->links) {
        if (!link || !link->ops.EndTransaction) continue;
        DAL_RESULT r = link->ops.EndTransaction(dbc, link->handle, completion);
        if (r == DAL_ERROR) {
            result = DAL_ERROR;
            break;
        }
        if (r == DAL_INFO) result = DAL_INFO;
    }
    dal->transaction_active = 0;
    return result;
}

}  // extern "C"
