// The SugarCRM link's slot table (link 2 of every multiplexor).
#include "crm/vek.h"

const DAL_LINK_OPS vek_link_ops = {
    VEKOpen,
    VEKClose,
    VEKConnect,
    VEKDisconnect,
    VEKGetInfo,
    VEKSetInfo,
    VEKGetTableInfo,
    VEKGetColumnInfo,
    VEKOpenIterator,
    VEKCloseIterator,
    VEKResetIterator,
    VEKFetch,
    VEKTables,
    VEKColumns,
    VEKColumnPrivileges,
    VEKPrimaryKeys,
    VEKSpecialColumns,
    VEKStatistics,
    VEKForeignKeys,
    VEKTablePrivileges,
    VEKGetData,
    VEKStartQuery,
    VEKGetTypeInfo,
    VEKCreateTable,
    VEKCreateIndex,
    VEKDropTable,
    VEKDropIndex,
    VEKTablePKInfo,
    VEKFetchRow,
    VEKInsert,
    VEKDeleteRow,
    VEKUpdateRow,
    VEKStartTransaction,
    VEKEndTransaction,
    VEKGrant,
    VEKRevoke,
    VEKDropColumn,
    VEKAddColumn,
    nullptr,  // AddConstraint
    nullptr,  // Procedures
    nullptr,  // ProcedureColumns
    nullptr,
    nullptr,
    nullptr,
    nullptr,  // Prepare
    nullptr,
    nullptr,  // CreateUser
    nullptr,  // DropUser
    nullptr,  // SetTimeout
};
