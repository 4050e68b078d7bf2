"""Module and field definitions of the fake SugarCRM instance.

Each module is a list of field definitions shaped like the vardefs a real
instance publishes through its metadata API.  The same definitions decide how a
field is stored in SQLite and how its value is written into a record.
"""

# Storage kinds of a field in the SQLite table (None: not stored).
TEXT, INT, BOOL, REAL, DEC, DT, DATE, TIME, MENUM, JSON = (
    "text", "int", "bool", "real", "dec", "dt", "date", "time", "menum", "json")

_STORAGE = {
    "bool": BOOL,
    "int": INT, "integer": INT, "long": INT, "ulong": INT, "tinyint": INT,
    "short": INT, "smallint": INT,
    "float": REAL, "discount": REAL,
    "decimal": DEC, "currency": DEC,
    "datetime": DT, "datetimecombo": DT,
    "date": DATE, "time": TIME,
    "multienum": MENUM,
    "email": JSON, "tag": JSON, "locked_fields": JSON, "collection": JSON,
    "link": None,
}

# Types whose values the API writes as JSON numbers.
INTEGER_TYPES = {"int", "integer", "long", "ulong", "tinyint", "short", "smallint"}
LONG_TEXT_TYPES = {"text", "longtext", "textarea", "html", "json", "file", "image", "function"}


class Field:
    __slots__ = ("name", "type", "attrs", "storage", "computed")

    def __init__(self, name, ftype, computed=None, **attrs):
        self.name = name
        self.type = ftype
        self.attrs = attrs
        self.computed = computed          # name of a value computed at read time
        # Fields of relationships (relate names, email addresses, tags) are
        # kept denormalised in the module's table; links and computed values
        # are not stored.
        if computed or ftype == "link":
            self.storage = None
        else:
            self.storage = _STORAGE.get(ftype, TEXT)

    def metadata(self):
        meta = {"name": self.name, "vname": "LBL_" + self.name.upper(), "type": self.type}
        meta.update(self.attrs)
        return meta

    @property
    def decimal_digits(self):
        """(precision, scale) of a decimal or currency field's column, as SugarCRM defines it
        (DBManager over MySQL's types): "len" and "precision" give decimal(len,precision), a len
        of "26,6" holds both, a len alone has no scale; without a len a currency field is
        decimal(26,6) and a decimal field MySQL's plain decimal, decimal(10,0)."""
        ln, scale = self.attrs.get("len"), self.attrs.get("precision")
        db_type = self.attrs.get("dbType") or self.type
        if ln in (None, "", 0):
            return (26, 6) if db_type == "currency" else (10, 0)
        text = str(ln)
        if "," in text:
            whole, _, places = text.partition(",")
            return int(whole), int(places)
        return int(text), int(scale) if scale else 0

    @property
    def max_len(self):
        """The characters the field's database column holds: a text field's
        "len", a long text's too when its column is a varchar ("dbType")."""
        ln = self.attrs.get("len")
        varchar = self.type not in LONG_TEXT_TYPES or self.attrs.get("dbType") == "varchar"
        if isinstance(ln, int) and self.storage == TEXT and varchar:
            return ln
        return None


def F(name, ftype, **attrs):
    return Field(name, ftype, **attrs)


def varchar(name, ln=255, **kw):
    return Field(name, "varchar", len=ln, **kw)


def street(name):
    """An address's street, as SugarCRM's templates define it: a text field
    kept in a varchar column of 150 characters."""
    return Field(name, "text", dbType="varchar", len=150)


def enum(name, options, ln=100, **kw):
    return Field(name, "enum", len=ln, options=options, **kw)


def relate(name, module, id_name, link, **kw):
    return Field(name, "relate", rname="name", id_name=id_name, module=module, link=link,
                 source="non-db", len=255, **kw)


def link(name, relationship, module, bean):
    return Field(name, "link", relationship=relationship, module=module, bean_name=bean,
                 source="non-db", vname="LBL_" + name.upper())


def basic_fields(module, name_len=255, name_type="name"):
    """The fields every SugarCRM 'basic' bean carries."""
    low = module.lower()
    fields = [
        Field("id", "id", required=True, reportable=True, comment="Unique identifier"),
        Field("name", name_type, len=name_len, dbType="varchar", required=True,
              unified_search=True, full_text_search={"enabled": True, "boost": 1.55},
              audited=True) if name_type == "name" else None,
        Field("date_entered", "datetime", group="created_by_name", readonly=True,
              enable_range_search=True, options="date_range_search_dom"),
        Field("date_modified", "datetime", group="modified_by_name", readonly=True,
              enable_range_search=True, options="date_range_search_dom"),
        Field("modified_user_id", "assigned_user_name", rname="user_name", id_name="modified_user_id",
              module="Users", isnull="false", dbType="id", len=36, group="modified_by_name"),
        Field("modified_by_name", "relate", link="modified_user_link", rname="full_name",
              id_name="modified_user_id", module="Users", source="non-db", len=255,
              readonly=True),
        Field("created_by", "assigned_user_name", rname="user_name", id_name="modified_user_id",
              module="Users", dbType="id", len=36, group="created_by_name"),
        Field("created_by_name", "relate", link="created_by_link", rname="full_name",
              id_name="created_by", module="Users", source="non-db", len=255, readonly=True),
        Field("description", "text", rows=6, cols=80, full_text_search={"enabled": True}),
        Field("deleted", "bool", default=False, reportable=False, duplicate_on_record_copy="no"),
        Field("assigned_user_id", "relate", rname="user_name", id_name="assigned_user_id",
              module="Users", dbType="id", len=36, audited=True,
              duplicate_on_record_copy="always"),
        Field("assigned_user_name", "relate", link="assigned_user_link", rname="full_name",
              id_name="assigned_user_id", module="Users", source="non-db", len=255),
        Field("tag", "tag", link="tag_link", source="non-db", module="Tags",
              relationship=low + "_tags", studio={"portal": False}),
        Field("locked_fields", "locked_fields", link="locked_fields_link", source="non-db",
              module="ProcessDefinitions", readonly=True),
        Field("following", "bool", computed="false", source="non-db", link="following_link",
              rname="id", module="Users"),
        Field("my_favorite", "bool", computed="false", source="non-db", link="favorite_link",
              rname="id", module="SugarFavorites"),
        link("created_by_link", low + "_created_by", "Users", "User"),
        link("modified_user_link", low + "_modified_user", "Users", "User"),
        link("assigned_user_link", low + "_assigned_user", "Users", "User"),
        link("tag_link", "tags_" + low, "Tags", "Tag"),
    ]
    return [f for f in fields if f is not None]


def person_fields(prefix):
    fields = [
        enum("salutation", "salutation_dom", ln=255),
        varchar("first_name", 100, unified_search=True, merge_filter="selected"),
        varchar("last_name", 100, required=True, unified_search=True, audited=True),
        Field("full_name", "fullname", computed="full_name", source="non-db", len=510,
              fields=["first_name", "last_name", "salutation"], sort_on="last_name"),
        varchar("title", 100),
        varchar("department", 255),
        Field("do_not_call", "bool", default=False, audited=True),
        Field("phone_home", "phone", len=100, dbType="varchar"),
        Field("phone_mobile", "phone", len=100, dbType="varchar", audited=True),
        Field("phone_work", "phone", len=100, dbType="varchar", audited=True),
        Field("phone_other", "phone", len=100, dbType="varchar"),
        Field("phone_fax", "phone", len=100, dbType="varchar"),
        Field("email", "email", source="non-db", link="email_addresses_primary", sort_on="email_addresses",
              full_text_search={"enabled": True}),
        Field("email1", "varchar", computed="email1", source="non-db", len=100,
              link="email_addresses_primary", rname="email_address", group="email1"),
        street("primary_address_street"),
        varchar("primary_address_city", 100),
        varchar("primary_address_state", 100),
        varchar("primary_address_postalcode", 20),
        varchar("primary_address_country", 255),
        street("alt_address_street"),
        varchar("alt_address_city", 100),
        varchar("alt_address_country", 255),
        varchar("assistant", 75),
        Field("assistant_phone", "phone", len=100, dbType="varchar"),
        Field("picture", "image", dbType="varchar", len=255, width=42, height=42,
              border=""),
        enum("lead_source", "lead_source_dom"),
        link("email_addresses_primary", prefix + "_email_addresses_primary", "EmailAddress",
             "EmailAddress"),
    ]
    return fields


ACCOUNTS = basic_fields("Accounts", name_len=150) + [
    enum("account_type", "account_type_dom", ln=50, audited=True),
    enum("industry", "industry_dom", ln=50),
    varchar("annual_revenue", 100),
    Field("phone_fax", "phone", len=100, dbType="varchar", unified_search=True),
    street("billing_address_street"),
    varchar("billing_address_city", 100),
    varchar("billing_address_state", 100),
    varchar("billing_address_postalcode", 20),
    varchar("billing_address_country", 255),
    varchar("rating", 100),
    Field("phone_office", "phone", len=100, dbType="varchar", audited=True),
    Field("phone_alternate", "phone", len=100, dbType="varchar"),
    Field("website", "url", len=255, dbType="varchar", link_target="_blank"),
    varchar("ownership", 100),
    varchar("employees", 10),
    varchar("ticker_symbol", 10),
    street("shipping_address_street"),
    varchar("shipping_address_city", 100),
    varchar("shipping_address_country", 255),
    Field("email", "email", source="non-db", link="email_addresses_primary",
          full_text_search={"enabled": True}),
    Field("email1", "varchar", computed="email1", source="non-db", len=100, group="email1"),
    Field("parent_id", "id", len=36, reportable=False),
    relate("parent_name", "Accounts", "parent_id", "member_of"),
    varchar("sic_code", 10),
    Field("duns_num", "varchar", len=15, duplicate_on_record_copy="no"),
    # Custom fields an administrator added in Studio.
    Field("founded_c", "date", len=None, custom_module="Accounts"),
    Field("credit_limit_c", "decimal", len=26, precision=8, custom_module="Accounts"),
    Field("score_c", "float", len=18, precision=8, custom_module="Accounts"),
    Field("headcount_c", "int", len=11, custom_module="Accounts", enable_range_search=True),
    Field("market_cap_c", "long", len=20, custom_module="Accounts"),
    Field("regions_c", "multienum", len=100, options="regions_list", isMultiSelect=True,
          custom_module="Accounts"),
    Field("history_c", "longtext", custom_module="Accounts"),
    Field("last_audit_c", "datetimecombo", dbType="datetime", custom_module="Accounts"),
    Field("opening_time_c", "time", custom_module="Accounts"),
    Field("verified_c", "bool", default=False, custom_module="Accounts"),
    link("contacts", "accounts_contacts", "Contacts", "Contact"),
    link("opportunities", "accounts_opportunities", "Opportunities", "Opportunity"),
    link("cases", "account_cases", "Cases", "aCase"),
    link("members", "member_accounts", "Accounts", "Account"),
    link("member_of", "member_accounts", "Accounts", "Account"),
    link("notes", "account_notes", "Notes", "Note"),
    link("email_addresses_primary", "accounts_email_addresses_primary", "EmailAddress",
         "EmailAddress"),
]

CONTACTS = [f for f in basic_fields("Contacts", name_type="none")] + person_fields("contacts") + [
    Field("name", "fullname", computed="full_name", source="non-db", len=510,
          fields=["first_name", "last_name"], sort_on="last_name"),
    Field("birthdate", "date", comment="The birthdate of the contact"),
    Field("account_id", "relate", id_name="account_id", module="Accounts", dbType="id",
          len=36, rname="id"),
    relate("account_name", "Accounts", "account_id", "accounts", audited=True),
    Field("reports_to_id", "id", len=36, reportable=False),
    relate("report_to_name", "Contacts", "reports_to_id", "reports_to_link"),
    varchar("portal_name", 255),
    Field("portal_active", "bool", default=False),
    Field("preferred_language", "enum", len=255, options="available_language_dom"),
    Field("dp_business_purpose", "multienum", len=255, options="dataprivacy_business_purpose_dom",
          isMultiSelect=True),
    link("accounts", "accounts_contacts", "Accounts", "Account"),
    link("reports_to_link", "contact_direct_reports", "Contacts", "Contact"),
    link("opportunities", "opportunities_contacts", "Opportunities", "Opportunity"),
    link("cases", "contacts_cases", "Cases", "aCase"),
    link("notes", "contact_notes", "Notes", "Note"),
]

LEADS = [f for f in basic_fields("Leads", name_type="none")] + person_fields("leads") + [
    Field("name", "fullname", computed="full_name", source="non-db", len=510,
          fields=["first_name", "last_name"]),
    Field("converted", "bool", default=False, audited=True),
    varchar("refered_by", 100),
    Field("lead_source_description", "text"),
    enum("status", "lead_status_dom", audited=True),
    Field("status_description", "text"),
    varchar("account_name", 255),
    Field("account_description", "text"),
    Field("website", "url", len=255, dbType="varchar"),
    Field("birthdate", "date"),
    Field("opportunity_amount", "varchar", len=50),
    Field("account_id", "id", len=36),
    Field("contact_id", "id", len=36),
    link("contacts", "contact_leads", "Contacts", "Contact"),
    link("calls", "lead_calls", "Calls", "Call"),
]

OPPORTUNITIES = basic_fields("Opportunities", name_len=50) + [
    enum("opportunity_type", "opportunity_type_dom", ln=255, audited=True),
    Field("account_id", "relate", id_name="account_id", module="Accounts", dbType="id",
          len=36, rname="id"),
    relate("account_name", "Accounts", "account_id", "accounts", required=True),
    enum("lead_source", "lead_source_dom", ln=50),
    Field("amount", "currency", len=26, precision=6, audited=True, required=True,
          related_fields=["currency_id", "base_rate"]),
    Field("amount_usdollar", "currency", len=26, precision=6, readonly=True, is_base_currency=True),
    Field("currency_id", "currency_id", dbType="id", len=36, default="-99",
          function="getCurrencies"),
    Field("currency_name", "relate", rname="name", id_name="currency_id", module="Currencies",
          source="non-db", len=255),
    Field("base_rate", "decimal", len=26, precision=6),
    Field("date_closed", "date", audited=True, required=True, enable_range_search=True),
    varchar("next_step", 100),
    enum("sales_stage", "sales_stage_dom", ln=255, audited=True, required=True),
    enum("sales_status", "sales_status_dom", ln=255, readonly=True),
    Field("probability", "int", len=3, audited=True),
    Field("best_case", "currency", len=26, precision=6),
    Field("worst_case", "currency", len=26, precision=6),
    Field("commit_stage", "enum", len=50, options="commit_stage_dom"),
    Field("closed_revenue_line_items", "int", len=11, readonly=True),
    Field("total_revenue_line_items", "int", len=11, readonly=True),
    link("accounts", "accounts_opportunities", "Accounts", "Account"),
    link("contacts", "opportunities_contacts", "Contacts", "Contact"),
    link("notes", "opportunity_notes", "Notes", "Note"),
]

CASES = basic_fields("Cases", name_len=255) + [
    Field("case_number", "int", len=11, required=True, auto_increment=True, readonly=True,
          unified_search=True, enable_range_search=True),
    enum("type", "case_type_dom", ln=255),
    enum("status", "case_status_dom", ln=100, audited=True),
    enum("priority", "case_priority_dom", ln=100, audited=True),
    Field("resolution", "text"),
    Field("work_log", "text"),
    Field("account_id", "relate", id_name="account_id", module="Accounts", dbType="id",
          len=36, rname="id"),
    relate("account_name", "Accounts", "account_id", "accounts", required=True),
    enum("source", "source_dom", ln=255),
    Field("follow_up_datetime", "datetimecombo", dbType="datetime", audited=True),
    Field("resolved_datetime", "datetime", readonly=True),
    Field("portal_viewable", "bool", default=False),
    Field("hours_to_first_response", "decimal", len=12, precision=2, readonly=True),
    link("accounts", "account_cases", "Accounts", "Account"),
    link("contacts", "contacts_cases", "Contacts", "Contact"),
    link("notes", "case_notes", "Notes", "Note"),
]


def parent_fields():
    return [
        Field("parent_type", "parent_type", dbType="varchar", len=255, group="parent_name",
              options="parent_type_display"),
        Field("parent_id", "id", len=36, group="parent_name", reportable=False),
        Field("parent_name", "parent", type_name="parent_type", id_name="parent_id",
              parent_type="record_type_display", source="non-db", options="parent_type_display",
              len=255),
    ]


NOTES = basic_fields("Notes", name_len=255) + parent_fields() + [
    varchar("file_mime_type", 100),
    Field("file_url", "varchar", source="non-db", computed="null", len=255),
    Field("filename", "file", len=255, dbType="varchar", reportable=True),
    Field("file_size", "int", len=11, readonly=True),
    Field("file_ext", "varchar", len=100, readonly=True),
    Field("contact_id", "id", len=36),
    relate("contact_name", "Contacts", "contact_id", "contact"),
    Field("portal_flag", "bool", default=False, required=True),
    Field("embed_flag", "bool", default=False),
    Field("entry_source", "enum", len=255, options="entry_source_dom", default="internal"),
    Field("attachment_list", "collection", source="non-db", computed="attachments",
          links=["attachments"], order_by="name:asc"),
    link("contact", "contact_notes", "Contacts", "Contact"),
    link("attachments", "notes_attachments", "Notes", "Note"),
]


def activity_fields():
    return parent_fields() + [
        Field("duration_hours", "int", len=3, group="duration", required=True),
        Field("duration_minutes", "enum", dbType="int", len=2, options="duration_intervals",
              group="duration"),
        Field("date_start", "datetimecombo", dbType="datetime", required=True, audited=True,
              enable_range_search=True, group="date_start"),
        Field("date_end", "datetimecombo", dbType="datetime", enable_range_search=True,
              group="date_end"),
        Field("reminder_time", "enum", dbType="int", len=11, options="reminder_time_options",
              default=-1),
        Field("email_reminder_time", "enum", dbType="int", len=11,
              options="reminder_time_options", default=-1),
        Field("repeat_type", "enum", len=36, options="repeat_type_dom"),
        Field("repeat_interval", "int", len=3, default=1),
        Field("repeat_dow", "varchar", len=7),
        Field("repeat_until", "date"),
        Field("repeat_count", "int", len=7),
        Field("recurring_source", "varchar", len=36),
        Field("invitees", "collection", source="non-db", computed="invitees",
              links=["contacts", "leads", "users"], order_by="name:asc"),
        link("contacts", "calls_contacts", "Contacts", "Contact"),
        link("users", "calls_users", "Users", "User"),
    ]


CALLS = basic_fields("Calls", name_len=50) + activity_fields() + [
    enum("status", "call_status_dom", audited=True),
    enum("direction", "call_direction_dom", ln=100),
    Field("outlook_id", "varchar", len=255, reportable=False),
    link("leads", "calls_leads", "Leads", "Lead"),
]

MEETINGS = basic_fields("Meetings", name_len=50) + activity_fields() + [
    varchar("location", 50),
    Field("password", "varchar", len=50, comment="Meeting password"),
    Field("join_url", "url", len=600, dbType="varchar"),
    Field("host_url", "url", len=600, dbType="varchar"),
    Field("displayed_url", "url", len=400, dbType="varchar"),
    varchar("creator", 50),
    varchar("external_id", 50),
    enum("status", "meeting_status_dom", audited=True),
    enum("type", "eapm_list", ln=255, default="Sugar"),
    Field("sequence", "int", len=11, default=0, readonly=True),
    link("leads", "meetings_leads", "Leads", "Lead"),
]

USERS = [
    Field("id", "id", required=True, reportable=True),
    Field("user_name", "user_name", dbType="varchar", len=60, required=True, importable="required"),
    Field("user_hash", "password", dbType="varchar", len=255, reportable=False, importable=False,
          sensitive=True, computed="null", source="non-db"),
    Field("system_generated_password", "bool", required=True, reportable=False),
    Field("pwd_last_changed", "datetime", reportable=False),
    Field("external_auth_only", "bool", reportable=False, default=False),
    Field("sugar_login", "bool", default=True, source="non-db", computed="true"),
    varchar("first_name", 255),
    varchar("last_name", 255, required=True),
    Field("full_name", "name", computed="full_name", source="non-db", len=510,
          fields=["first_name", "last_name"]),
    Field("name", "varchar", computed="full_name", source="non-db", len=510),
    Field("is_admin", "bool", default=False),
    Field("is_group", "bool", default=False),
    varchar("title", 50),
    varchar("department", 50),
    Field("phone_home", "phone", len=50, dbType="varchar"),
    Field("phone_mobile", "phone", len=50, dbType="varchar"),
    Field("phone_work", "phone", len=50, dbType="varchar"),
    Field("phone_other", "phone", len=50, dbType="varchar"),
    Field("phone_fax", "phone", len=50, dbType="varchar"),
    enum("status", "user_status_dom", ln=100),
    varchar("address_street", 150),
    varchar("address_city", 100),
    varchar("address_country", 100),
    Field("date_entered", "datetime", required=True),
    Field("date_modified", "datetime", required=True),
    Field("modified_user_id", "assigned_user_name", rname="user_name", id_name="modified_user_id",
          module="Users", dbType="id", len=36),
    Field("created_by", "assigned_user_name", rname="user_name", id_name="created_by",
          module="Users", dbType="id", len=36),
    Field("description", "text"),
    Field("deleted", "bool", default=False),
    Field("email", "email", source="non-db"),
    Field("email1", "varchar", computed="email1", source="non-db", len=100),
    enum("employee_status", "employee_status_dom", ln=100),
    enum("messenger_type", "messenger_type_dom", ln=100),
    varchar("messenger_id", 100),
    Field("show_on_employees", "bool", default=True),
    Field("reports_to_id", "id", len=36),
    Field("reports_to_name", "relate", rname="last_name", id_name="reports_to_id",
          module="Users", source="non-db", len=255),
    Field("preferred_language", "enum", len=255, options="available_language_dom"),
    Field("team_count", "int", len=11, source="non-db", computed="one"),
    link("reports_to_link", "user_direct_reports", "Users", "User"),
]

# A custom module built in Module Builder; it carries the field types the
# standard modules above do not.
SPECIMENS = basic_fields("tvx_Specimens", name_len=255) + [
    Field("grade", "tinyint", len=4),
    Field("shelf", "short", len=6),
    Field("bin_number", "smallint", len=6),
    Field("serial_number", "integer", len=11),
    Field("mass_ulong", "ulong", len=20),
    Field("rebate", "discount", len=26, precision=6),
    Field("attachment", "file", len=255, dbType="varchar"),
    Field("label_text", "textarea", rows=4, cols=20),
    Field("body_html", "html", dbType="text"),
    Field("photo", "image", dbType="varchar", len=255),
    Field("settings_json", "json", dbType="text"),
    Field("computed_label", "function", function_name="getSpecimenLabel", source="non-db",
          computed="label"),
    Field("secret_code", "encrypt", len=255, dbType="varchar"),
    Field("preview_frame", "iframe", len=255, dbType="varchar"),
    Field("handling", "radioenum", len=100, options="handling_dom", dbType="enum"),
    Field("catalog_code", "string", len=100, dbType="varchar"),
    # As in SugarCRM: the record's team is an id (a "team_list" field stored
    # as an id), its teams are written as an array of the teams of its set.
    Field("team_id", "team_list", dbType="id", len=36, group="team_name", reportable=False),
    Field("team_name", "relate", custom_type="teamset", source="non-db", computed="team", len=36,
          id_name="team_id", module="Teams", rname="name", link="team_link"),
    Field("fiscal_period", "timeperiod", len=36, dbType="id"),
    Field("legacy_ref", "none", len=100, dbType="varchar"),
    Field("misc_value", "default", len=100, dbType="varchar"),
    Field("curator_name", "modified_user_name", len=255, dbType="varchar"),
    Field("currency_id", "currency_id", dbType="id", len=36, default="-99"),
    Field("value_estimate", "currency", len=26, precision=6),
    Field("origin_country", "Varchar", len=50, comment="hand-edited vardef with an odd type"),
    Field("ratio", "decimal", len=30, precision=12),
    # A whole number kept as a decimal (precision 0: a DECIMAL(18,0) column).
    Field("lot_number", "decimal", len=18, precision=0),
    Field("measured_at", "datetimecombo", dbType="datetime"),
    Field("found_on", "date"),
    Field("found_at", "time"),
    Field("_internal_marker", "varchar", len=20, source="non-db", computed="null"),
    Field("contact_email", "email", source="non-db"),
    Field("collector_phone", "phone", len=100, dbType="varchar"),
    Field("info_url", "url", len=255, dbType="varchar"),
    Field("kinds", "multienum", len=255, options="specimen_kind_dom", isMultiSelect=True),
    Field("kind", "enum", len=100, options="specimen_kind_dom"),
    Field("parent_type", "parent_type", dbType="varchar", len=255),
    Field("parent_id", "id", len=36),
    Field("parent_name", "parent", id_name="parent_id", type_name="parent_type",
          source="non-db", len=255),
]

MODULES = {
    "Accounts": ACCOUNTS,
    "Contacts": CONTACTS,
    "Leads": LEADS,
    "Opportunities": OPPORTUNITIES,
    "Cases": CASES,
    "Notes": NOTES,
    "Calls": CALLS,
    "Meetings": MEETINGS,
    "Users": USERS,
    "tvx_Specimens": SPECIMENS,
}

# Modules whose changes are recorded in the audit log.
AUDITED_MODULES = {"Accounts", "Contacts", "Leads", "Opportunities", "Cases", "Calls",
                   "Meetings"}
# Modules the audit API answers for.
AUDIT_API_MODULES = ["Contacts", "Accounts", "KBDocuments", "RevenueLineItems",
                     "Opportunities", "Leads"]

# Modules listed in the metadata without fields, as a real instance lists them.
FIELDLESS_MODULES = ["Home", "Calendar", "Activities", "Forecasts"]

# Options of the dropdowns that generated data draws from.
DROPDOWNS = {
    "account_type_dom": ["Analyst", "Competitor", "Customer", "Integrator", "Investor",
                         "Partner", "Press", "Prospect", "Reseller", "Other"],
    "industry_dom": ["Apparel", "Banking", "Biotechnology", "Chemicals", "Communications",
                     "Construction", "Consulting", "Education", "Electronics", "Energy",
                     "Engineering", "Entertainment", "Environmental", "Finance",
                     "Government", "Healthcare", "Hospitality", "Insurance", "Machinery",
                     "Manufacturing", "Media", "Not For Profit", "Recreation", "Retail",
                     "Shipping", "Technology", "Telecommunications", "Transportation",
                     "Utilities", "Other"],
    "regions_list": ["north", "south", "east", "west", "emea", "apac", "latam"],
    "salutation_dom": ["", "Mr.", "Ms.", "Mrs.", "Miss", "Dr.", "Prof."],
    "lead_source_dom": ["", "Cold Call", "Existing Customer", "Self Generated", "Employee",
                        "Partner", "Public Relations", "Direct Mail", "Conference",
                        "Trade Show", "Web Site", "Word of mouth", "Email", "Campaign",
                        "Support Portal User", "Other"],
    "lead_status_dom": ["", "New", "Assigned", "In Process", "Converted", "Recycled", "Dead"],
    "opportunity_type_dom": ["", "Existing Business", "New Business"],
    "sales_stage_dom": ["Prospecting", "Qualification", "Needs Analysis", "Value Proposition",
                        "Id. Decision Makers", "Perception Analysis", "Proposal/Price Quote",
                        "Negotiation/Review", "Closed Won", "Closed Lost"],
    "sales_status_dom": ["New", "In Progress", "Closed Won", "Closed Lost"],
    "commit_stage_dom": ["include", "exclude", "upside"],
    "case_type_dom": ["Administration", "Product", "User"],
    "case_status_dom": ["New", "Assigned", "Closed", "Pending Input", "Rejected", "Duplicate"],
    "case_priority_dom": ["P1", "P2", "P3"],
    "source_dom": ["", "Internal", "Forum", "Web", "InboundEmail", "Twitter", "Portal"],
    "call_status_dom": ["Planned", "Held", "Not Held"],
    "call_direction_dom": ["Inbound", "Outbound"],
    "meeting_status_dom": ["Planned", "Held", "Not Held"],
    "eapm_list": ["Sugar", "WebEx", "GoToMeeting"],
    "duration_intervals": ["0", "15", "30", "45"],
    "reminder_time_options": ["-1", "60", "300", "600", "900", "1800", "3600", "86400"],
    "repeat_type_dom": ["", "Daily", "Weekly", "Monthly", "Yearly"],
    "user_status_dom": ["Active", "Inactive"],
    "employee_status_dom": ["Active", "Terminated", "Leave of Absence"],
    "messenger_type_dom": ["", "MSN", "Yahoo!", "AOL"],
    "available_language_dom": ["", "en_us", "de_DE", "fr_FR", "ja_JP", "zh_CN", "es_ES"],
    "dataprivacy_business_purpose_dom": ["Business Communications", "Marketing Communications by company",
                                         "Marketing Communications by partners"],
    "handling_dom": ["fragile", "frozen", "standard"],
    "specimen_kind_dom": ["mineral", "fossil", "plant", "insect", "meteorite"],
    "entry_source_dom": ["internal", "external"],
    "parent_type_display": ["Accounts", "Contacts", "Opportunities", "Cases", "Leads"],
}

# Relationship definitions, as the metadata API publishes them.
RELATIONSHIPS = {
    "accounts_contacts": dict(lhs_module="Accounts", lhs_table="accounts", lhs_key="id",
                              rhs_module="Contacts", rhs_table="contacts", rhs_key="id",
                              relationship_type="many-to-many", join_table="accounts_contacts",
                              join_key_lhs="account_id", join_key_rhs="contact_id",
                              true_relationship_type="one-to-many", primary_flag_column="primary_account",
                              primary_flag_side="rhs", primary_flag_default=True),
    "accounts_opportunities": dict(lhs_module="Accounts", lhs_table="accounts", lhs_key="id",
                                   rhs_module="Opportunities", rhs_table="opportunities",
                                   rhs_key="id", relationship_type="many-to-many",
                                   join_table="accounts_opportunities", join_key_lhs="account_id",
                                   join_key_rhs="opportunity_id",
                                   true_relationship_type="one-to-many"),
    "account_cases": dict(lhs_module="Accounts", lhs_table="accounts", lhs_key="id",
                          rhs_module="Cases", rhs_table="cases", rhs_key="account_id",
                          relationship_type="one-to-many"),
    "member_accounts": dict(lhs_module="Accounts", lhs_table="accounts", lhs_key="id",
                            rhs_module="Accounts", rhs_table="accounts", rhs_key="parent_id",
                            relationship_type="one-to-many"),
    "account_notes": dict(lhs_module="Accounts", lhs_table="accounts", lhs_key="id",
                          rhs_module="Notes", rhs_table="notes", rhs_key="parent_id",
                          relationship_type="one-to-many", relationship_role_column="parent_type",
                          relationship_role_column_value="Accounts"),
    "contact_notes": dict(lhs_module="Contacts", lhs_table="contacts", lhs_key="id",
                          rhs_module="Notes", rhs_table="notes", rhs_key="contact_id",
                          relationship_type="one-to-many"),
    "opportunities_contacts": dict(lhs_module="Opportunities", lhs_table="opportunities",
                                   lhs_key="id", rhs_module="Contacts", rhs_table="contacts",
                                   rhs_key="id", relationship_type="many-to-many",
                                   join_table="opportunities_contacts",
                                   join_key_lhs="opportunity_id", join_key_rhs="contact_id",
                                   fields=[{"name": "contact_role", "type": "varchar"}]),
    "contacts_cases": dict(lhs_module="Contacts", lhs_table="contacts", lhs_key="id",
                           rhs_module="Cases", rhs_table="cases", rhs_key="id",
                           relationship_type="many-to-many", join_table="contacts_cases",
                           join_key_lhs="contact_id", join_key_rhs="case_id"),
    "contact_direct_reports": dict(lhs_module="Contacts", lhs_table="contacts", lhs_key="id",
                                   rhs_module="Contacts", rhs_table="contacts",
                                   rhs_key="reports_to_id", relationship_type="one-to-many"),
    "calls_contacts": dict(lhs_module="Calls", lhs_table="calls", lhs_key="id",
                           rhs_module="Contacts", rhs_table="contacts", rhs_key="id",
                           relationship_type="many-to-many", join_table="calls_contacts",
                           join_key_lhs="call_id", join_key_rhs="contact_id"),
    "user_direct_reports": dict(lhs_module="Users", lhs_table="users", lhs_key="id",
                                rhs_module="Users", rhs_table="users", rhs_key="reports_to_id",
                                relationship_type="one-to-many", readonly=True),
}


def module_fields(module):
    return MODULES[module]


def stored_fields(module):
    return [f for f in MODULES[module] if f.storage is not None]


def field_map(module):
    return {f.name: f for f in MODULES[module]}


def table_name(module):
    return module.lower()
