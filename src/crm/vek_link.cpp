// The SugarCRM link's slot table (link 2 of every multiplexor).
#include "crm/vek.h"

// Slots not named are none.
const DAL_LINK_OPS vek_link_ops = {
    .Open = VEKOpen,
    .Close = VEKClose,
    .Connect = VEKConnect,
    .Disconnect = VEKDisconnect,
    .GetInfo = VEKGetInfo,
    .SetInfo = VEKSetInfo,
    .GetTableInfo = VEKGetTableInfo,
    .GetColumnInfo = VEKGetColumnInfo,
    .OpenIterator = VEKOpenIterator,
    .CloseIterator = VEKCloseIterator,
    .ResetIterator = VEKResetIterator,
    .Fetch = VEKFetch,
    .Tables = VEKTables,
    .Columns = VEKColumns,
    .ColumnPrivileges = VEKColumnPrivileges,
    .PrimaryKeys = VEKPrimaryKeys,
    .SpecialColumns = VEKSpecialColumns,
    .Statistics = VEKStatistics,
    .ForeignKeys = VEKForeignKeys,
    .TablePrivileges = VEKTablePrivileges,
    .GetData = VEKGetData,
    .StartQuery = VEKStartQuery,
    .GetTypeInfo = VEKGetTypeInfo,
    .CreateTable = VEKCreateTable,
    .CreateIndex = VEKCreateIndex,
    .DropTable = VEKDropTable,
    .DropIndex = VEKDropIndex,
    .TablePKInfo = VEKTablePKInfo,
    .FetchRow = VEKFetchRow,
    .Insert = VEKInsert,
    .DeleteRow = VEKDeleteRow,
    .UpdateRow = VEKUpdateRow,
    .StartTransaction = VEKStartTransaction,
    .EndTransaction = VEKEndTransaction,
    .Grant = VEKGrant,
    .Revoke = VEKRevoke,
    .DropColumn = VEKDropColumn,
    .AddColumn = VEKAddColumn,
    .SetFreshReads = VEKSetFreshReads,
};

// Link 2 of every multiplexor (dal/dal.h).
namespace {

// The lambda is called on the spot to initialize this constant, so the registration runs as part
// of static initialization and no other code has to call it; nothing here reads the constant,
// hence the attribute.
[[maybe_unused]] const bool registered = [] {
    // The table has static storage, so its address stays valid for the whole run. Initializers in
    // other source files have no fixed order relative to this one, so the call must not depend on
    // theirs having run.
    dal_register_server_link(&vek_link_ops);
    // A fixed value that gives the constant something to hold; it does not report how the
    // registration went.
    return true;
}();

}  // namespace
