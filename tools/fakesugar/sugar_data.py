"""The fake instance's SQLite database: schema, deterministic sample data, access.

One table per module (columns named as the fields), an audit table, the users'
password hashes and a small meta table.  Data comes from a seed and a scale
(the number of Accounts); every other module is sized from it.
"""

import datetime as _dt
import hashlib
import json
import os
import random
import sqlite3
import tempfile
import time

import sugar_schema as S
import sugar_values as V



def _source_digest():
    """Identifies the generator: a database made by other code is made again."""
    h = hashlib.sha256()
    here = os.path.dirname(os.path.abspath(__file__))
    for name in ("sugar_schema.py", "sugar_data.py", "sugar_values.py"):
        with open(os.path.join(here, name), "rb") as f:
            h.update(f.read())
    return h.hexdigest()[:16]


SCHEMA_VERSION = _source_digest()

FIRST_NAMES = ["James", "Mary", "José", "Zoë", "Renée", "Jürgen", "François", "Björk", "Siobhán",
               "Ólafur", "太郎", "美咲", "Wei", "Ngozi", "Aarav", "Olga", "Chloé", "D'Angelo",
               "Mary-Jane", "Robert", "Linda", "Michael", "Patricia", "Ahmed", "Fatima", "Søren",
               "Łukasz", "Ærin", "Ines", "Kenji", "Priya", "Tomás", "Anaïs", "Noah", "Emma"]
LAST_NAMES = ["Smith", "Müller", "O'Brien", "García", "Nguyen", "Kowalski", "Øvergaard", "Dvořák",
              "山田", "张", "Ivanov", "Ó Súilleabháin", "van der Berg", "Núñez", "Şahin", "D'Amico",
              "Johnson", "Williams", "Brown", "Jones", "Miller", "Davis", "Wilson", "Anderson",
              "Thomas", "Taylor", "Moore", "Jackson", "Martin", "Lee", "Perez", "White", "Harris"]
COMPANY_A = ["Acme", "Globex", "Initech", "Umbrella", "Stark", "Wayne", "Hooli", "Vandelay",
             "Soylent", "Tyrell", "Cyberdyne", "Massive", "Nakatomi", "Wonka", "Müller", "Škoda",
             "Łódź", "Øresund", "Café", "Société", "東京", "北京", "서울", "Αθήνα", "Москва",
             "O'Reilly", "Smith & Sons", "Blue Sky", "Northwind", "Contoso", "Fabrikam",
             "Tailspin", "Wide World", "Adventure", "Litware", "Proseware", "Lucerne", "Zürich"]
COMPANY_B = ["Industries", "Holdings", "Systems", "Logistics", "Partners", "Group", "GmbH",
             "S.A.", "Ltd", "Inc", "株式会社", "有限公司", "AG", "LLC", "& Co.", "Trading",
             "Consulting", "Labs", "Foods", "Energy", "Bank", "Media", "Software", "Motors"]
CITIES = ["Berlin", "München", "Zürich", "São Paulo", "Kraków", "Reykjavík", "東京", "New York",
          "Montréal", "Ålesund", "Düsseldorf", "Cupertino", "Paris", "London", "Madrid",
          "Chicago", "Toronto", "Sydney", "Seoul", "Mumbai", "Lagos", "Austin", "Denver"]
COUNTRIES = ["USA", "Germany", "Switzerland", "Brazil", "Poland", "Iceland", "Japan", "Canada",
             "Norway", "France", "United Kingdom", "Spain", "Australia", "Korea", "India"]
STREETS = ["Main St", "Hauptstraße", "Rue de la Paix", "Calle Mayor", "Elm Street",
           "Königsallee", "Broadway", "Ulica Długa", "Strandvejen", "銀座"]
WORDS = ("lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor "
         "incididunt ut labore et dolore magna aliqua enim ad minim veniam quis nostrud "
         "exercitation ullamco laboris nisi aliquip ex ea commodo consequat duis aute irure "
         "in reprehenderit voluptate velit esse cillum fugiat nulla pariatur excepteur sint "
         "occaecat cupidatat non proident sunt culpa qui officia deserunt mollit anim id est "
         "customer renewal contract quote invoice meeting follow-up shipment delivery "
         "éclair naïve façade über straße 会議 顧客 ☕ 🚀").split()
SUBJECTS = ["Follow up", "Quarterly review", "Contract renewal", "Kick-off", "Demo",
            "Price negotiation", "Support escalation", "Onboarding", "Réunion", "打ち合わせ",
            "Lunch & learn", "\"Urgent\" call", "Sales sync"]
TAGS = ["vip", "partner", "renewal", "churn-risk", "enterprise", "smb", "überwachen", "重要"]

# Edge values written into the first rows of every module, one profile per row.
EDGE_TEXT = [None, "", "Ünïcödé — Straße Ærøskøbing Ça va? naïve café",
             "北京市朝阳区 東京都 서울 🚀🎉👩‍💻", "It's \"quoted\" \\ back\\\\slash; 100% _under_ [x] {y}",
             None, "  padded both sides  ", "Line one\nLine two\r\nTab\there", "🙂",
             "Ελληνικά Кириллица עברית العربية", "%_*?", "NULL"]
EDGE_DATES = [None, None, "1899-12-31", "1900-01-01", "1999-12-31", "2000-01-01", "2000-02-29",
              "2099-12-31", "2100-01-01", "1000-01-01", "9999-12-31", "1970-01-01"]
EDGE_DATETIMES = [None, None, "1899-12-31 23:59:59", "1900-01-01 00:00:00", "1999-12-31 23:30:00",
                  "2000-01-01 00:30:00", "2000-02-29 23:00:00", "2038-01-19 03:14:08",
                  "2099-12-31 22:00:00", "1970-01-01 00:00:00", "1000-01-02 05:00:00",
                  "9999-12-30 12:00:00"]
EDGE_TIMES = [None, None, "00:00:00", "23:59:59", "12:00:00", "00:00:01", "13:30:15", "06:07:08",
              "18:00:00", "23:00:00", "01:02:03", "11:59:59"]
EDGE_DECIMALS = [None, "0", "12345678901234567890.12345678", "-0.00000001", "99999999999.999999",
                 "-12345678901234567890.98765432", "0.1", "1", "-1.5", "3.14159265358979323846",
                 "99999999999.990005", "0.00000001"]
EDGE_INTS = [None, 0, 2147483647, -2147483648, 1, -1, 999, 2147483646, 42, -42, 100, 7]
# The narrow integer types are MySQL TINYINT and SMALLINT columns: their edges are theirs.
EDGE_TINYINTS = [None, 0, 127, -128, 1, -1, 99, 126, 42, -42, 100, 7]
EDGE_SHORTS = [None, 0, 32767, -32768, 1, -1, 999, 32766, 42, -42, 100, 7]
EDGE_LONGS = [None, 0, 9223372036854775807, -9223372036854775808, 4294967296, -4294967297,
              2147483648, 1, -1, 123456789012345678, 9007199254740993, -9007199254740993]
# "ulong" is a MySQL BIGINT UNSIGNED column: no negative values. (Its top half,
# past 2^63 - 1, is beyond what SQLite stores as an integer and left out.)
EDGE_ULONGS = [None, 0, 9223372036854775807, 4294967296, 4294967295, 2147483648, 1, 9223372036854775806,
               123456789012345678, 9007199254740993, 42, 7]
EDGE_FLOATS = [None, 0.0, 1e-10, 1.7976931348623157e308, 3.141592653589793, -2.5,
               123456789.12345678, -1e-300, 0.1, 1e15, -0.5, 2.2250738585072014e-308]


def fitted_decimal(text, field):
    """An edge decimal as the field's column holds it: rounded to its scale, and past its whole
    digits its largest value of that sign (the most digits the column holds)."""
    kept = V.format_decimal(text, field.decimal_digits[1])
    if V.decimal_fits(kept, field):
        return kept
    precision, scale = field.decimal_digits
    largest = "9" * (precision - scale) + ("." + "9" * scale if scale else "")
    return ("-" if kept.startswith("-") else "") + largest


def password_hash(password):
    return hashlib.sha256(("tvx-salt:" + password).encode("utf-8")).hexdigest()


def module_sizes(rows):
    """Rows per module for a scale of `rows` Accounts."""
    small = max(1, rows // 10)
    return {
        "Users": 0,                 # fixed users, plus a few per scale (see _gen_users)
        "Accounts": rows,
        "Contacts": max(1, rows // 2),
        "Leads": small,
        "Opportunities": small,
        "Cases": small,
        "Notes": small,
        "Calls": small,
        "Meetings": small,
        "tvx_Specimens": min(rows, 500),
    }


def create_schema(db):
    for module in S.MODULES:
        cols = []
        for f in S.stored_fields(module):
            sqltype = {S.INT: "INTEGER", S.BOOL: "INTEGER", S.REAL: "REAL"}.get(f.storage, "TEXT")
            cols.append('"%s" %s%s' % (f.name, sqltype, " PRIMARY KEY" if f.name == "id" else ""))
        db.execute('CREATE TABLE "%s" (%s)' % (S.table_name(module), ", ".join(cols)))
    db.execute("CREATE TABLE audit (id TEXT PRIMARY KEY, module TEXT, parent_id TEXT, "
               "event_id TEXT, date_created TEXT, created_by TEXT, created_by_username TEXT, "
               "field_name TEXT, data_type TEXT, before_value TEXT, after_value TEXT, "
               "event_type TEXT, source TEXT)")
    db.execute("CREATE TABLE auth (user_id TEXT PRIMARY KEY, user_name TEXT UNIQUE, hash TEXT)")
    db.execute("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT)")


def create_indexes(db):
    for module in S.MODULES:
        t = S.table_name(module)
        db.execute('CREATE INDEX "%s_order" ON "%s" (deleted, date_modified, id)' % (t, t))
    db.execute("CREATE INDEX audit_parent ON audit (module, parent_id)")


class Generator:
    def __init__(self, seed, rows, admin_user, admin_password):
        self.seed = seed
        self.rows = rows
        self.admin_user = admin_user
        self.admin_password = admin_password
        self.users = []        # (id, full name, user name)
        self.accounts = []     # (id, name)
        self.contacts = []     # (id, full name)
        self.now = 1700000000  # generated timestamps lie before this instant

    # -- small helpers ---------------------------------------------------
    def uuid(self, r):
        h = "%032x" % r.getrandbits(128)
        return "%s-%s-4%s-%s-%s" % (h[:8], h[8:12], h[13:16], h[16:20], h[20:32])

    @staticmethod
    def pick(r, seq):
        return seq[int(r.random() * len(seq))]

    def words(self, r, n):
        w = WORDS
        ln = len(w)
        rnd = r.random
        return " ".join(w[int(rnd() * ln)] for _ in range(n))

    def sometimes_empty(self, module, f, i):
        """Whether the generated value of f in row i is left empty (about one
        in five), decided apart from the row's random stream so that every
        other value stays as it was."""
        h = hashlib.sha256(("%s/%s/%s/%d" % (self.seed, module, f.name, i)).encode()).digest()
        return h[0] < 51

    def utc(self, t):
        return time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(t))

    # -- per-field value makers ----------------------------------------------
    def maker(self, module, f):
        """A function (rng, row dict, index) -> stored value for field f."""
        name, ftype, kind = f.name, f.type, f.storage
        pick, words = self.pick, self.words
        limit = f.max_len

        def cut(v):
            return v[:limit] if (limit is not None and v is not None and len(v) > limit) else v

        if name == "id":
            return lambda r, row, i: self.uuid(r)
        if name == "deleted":
            return lambda r, row, i: 0
        if name == "date_entered":
            return lambda r, row, i: self.utc(self.now - 86400 * 365 * 15 + int(r.random() * 86400 * 365 * 14))
        if name == "date_modified":
            return lambda r, row, i: self.utc(self.now - int(r.random() * 86400 * 365))
        if name in ("assigned_user_id", "modified_user_id", "created_by"):
            return lambda r, row, i: pick(r, self.users)[0]
        if name == "account_id":
            return lambda r, row, i: pick(r, self.accounts)[0] if self.accounts and r.random() < 0.9 else None
        if name in ("contact_id", "reports_to_id") and module != "Users":
            return lambda r, row, i: pick(r, self.contacts)[0] if self.contacts and r.random() < 0.5 else None
        if name == "parent_type":
            return lambda r, row, i: pick(r, ["Accounts", "Contacts"]) if r.random() < 0.9 else None
        if name == "parent_id" and module != "Accounts":
            def parent(r, row, i):
                pt = row.get("parent_type")
                pool = self.accounts if pt == "Accounts" else self.contacts if pt == "Contacts" else None
                return pick(r, pool)[0] if pool else None
            return parent
        if name == "parent_id":
            return lambda r, row, i: pick(r, self.accounts)[0] if self.accounts and r.random() < 0.1 else None
        if name == "team_id":
            return lambda r, row, i: "1"
        if ftype == "currency_id":
            return lambda r, row, i: "-99"
        if name == "case_number":
            return lambda r, row, i: i + 1
        if name == "first_name":
            return lambda r, row, i: pick(r, FIRST_NAMES) if r.random() < 0.95 else None
        if name == "last_name":
            return lambda r, row, i: pick(r, LAST_NAMES)
        if name == "name":
            if module in ("Accounts",):
                return lambda r, row, i: cut("%s %s%s" % (pick(r, COMPANY_A), pick(r, COMPANY_B),
                                                          " 🚀" if r.random() < 0.02 else ""))
            if module == "Opportunities":
                return lambda r, row, i: cut("%s - %d units" % (pick(r, COMPANY_A), int(r.random() * 1000)))
            return lambda r, row, i: cut("%s %s" % (pick(r, SUBJECTS), words(r, 2)))
        if name.endswith("_city"):
            return lambda r, row, i: pick(r, CITIES) if r.random() < 0.9 else None
        if name.endswith("_country"):
            return lambda r, row, i: pick(r, COUNTRIES) if r.random() < 0.9 else None
        if name.endswith("_street"):
            return lambda r, row, i: cut("%d %s" % (1 + int(r.random() * 999), pick(r, STREETS)))
        if name.endswith("_postalcode"):
            return lambda r, row, i: "%05d" % int(r.random() * 99999)
        if name.endswith("_state"):
            return lambda r, row, i: pick(r, ["CA", "NY", "TX", "BY", "NRW", "ZH", ""])
        if name == "user_name":
            return lambda r, row, i: "user%d" % i
        if name == "probability":
            return lambda r, row, i: int(r.random() * 11) * 10
        if name == "duration_hours":
            return lambda r, row, i: int(r.random() * 4)
        if name == "date_end":
            return lambda r, row, i: self.utc(self.now - int(r.random() * 86400 * 700) + 3600)
        if ftype == "phone":
            return lambda r, row, i: pick(r, ["(555) %03d-%04d", "+49 30 %03d%04d", "+81 3-%03d-%04d"]) % (
                int(r.random() * 1000), int(r.random() * 10000)) if r.random() < 0.85 else None
        if ftype == "url":
            return lambda r, row, i: "https://www.example%d.com/" % int(r.random() * 100000) if r.random() < 0.8 else None
        if ftype in ("enum", "radioenum"):
            opts = S.DROPDOWNS.get(f.attrs.get("options"), ["alpha", "beta", "gamma"])
            return lambda r, row, i: pick(r, opts) if r.random() < 0.95 else None
        if kind == S.MENUM:
            opts = S.DROPDOWNS.get(f.attrs.get("options"), ["alpha", "beta", "gamma"])

            def menum(r, row, i):
                chosen = [o for o in opts if r.random() < 0.3]
                return V.encode_multienum(chosen) if r.random() < 0.9 else None
            return menum
        if ftype == "email":
            def email(r, row, i):
                x = r.random()
                if x < 0.1:
                    return None
                local = "%s.%d" % (pick(r, ["info", "sales", "jose", "zoe", "o.brien", "contact"]), i)
                addrs = [{"email_address": "%s@example.com" % local, "email_address_id": self.uuid(r),
                          "primary_address": True, "reply_to_address": False, "invalid_email": False,
                          "opt_out": x > 0.95}]
                if x > 0.7:
                    addrs.append({"email_address": "%s@example.org" % local, "email_address_id": self.uuid(r),
                                  "primary_address": False, "reply_to_address": True,
                                  "invalid_email": x > 0.9, "opt_out": False})
                return json.dumps(addrs, ensure_ascii=False)
            return email
        if ftype == "tag":
            def tags(r, row, i):
                if r.random() < 0.7:
                    return "[]"
                return json.dumps([{"id": "tag-%s" % t, "name": t} for t in {pick(r, TAGS), pick(r, TAGS)}],
                                  ensure_ascii=False)
            return tags
        if ftype == "locked_fields":
            return lambda r, row, i: "[]"
        if ftype == "id" or f.attrs.get("dbType") == "id":
            return lambda r, row, i: self.uuid(r) if r.random() < 0.3 else None
        if ftype == "relate" or ftype == "parent":
            return lambda r, row, i: None      # filled from the id by _fill_relates
        if kind == S.BOOL:
            return lambda r, row, i: 1 if r.random() < 0.5 else 0
        if kind == S.INT:
            if ftype == "ulong":
                return lambda r, row, i: r.getrandbits(62) if r.random() < 0.9 else None
            if ftype == "long":
                return lambda r, row, i: r.getrandbits(62) - (1 << 61) if r.random() < 0.9 else None
            if ftype in ("tinyint",):
                return lambda r, row, i: int(r.random() * 128)
            if ftype in ("short", "smallint"):
                return lambda r, row, i: int(r.random() * 65536) - 32768
            return lambda r, row, i: int(r.random() * 100000) if r.random() < 0.9 else None
        if kind == S.REAL:
            return lambda r, row, i: round(r.random() * 10000 - 2000, 6) if r.random() < 0.9 else None
        if kind == S.DEC:
            p = f.decimal_digits[1]

            def dec(r, row, i):
                v = "%d.%0*d" % (int(r.random() * 10 ** 7), p, int(r.random() * 10 ** p)) if p else \
                    str(int(r.random() * 10 ** 7))
                # Optional amounts (credit limits) are empty in some records.
                return None if not f.attrs.get("required") and self.sometimes_empty(module, f, i) else v
            return dec
        if kind == S.DT:
            return lambda r, row, i: self.utc(self.now - int(r.random() * 86400 * 365 * 20)) if r.random() < 0.9 else None
        if kind == S.DATE:
            base = _dt.date(1950, 1, 1).toordinal()

            def date(r, row, i):
                v = _dt.date.fromordinal(base + int(r.random() * 29000)).isoformat() if r.random() < 0.9 else None
                # Birthdates and custom dates are missing more often.
                if name == "birthdate" or f.attrs.get("custom_module"):
                    return None if self.sometimes_empty(module, f, i) else v
                return v
            return date
        if kind == S.TIME:
            return lambda r, row, i: "%02d:%02d:%02d" % (int(r.random() * 24), int(r.random() * 60),
                                                         int(r.random() * 60))
        if ftype in ("file", "image"):
            return lambda r, row, i: "%s_%d.%s" % (pick(r, ["scan", "photo", "contract", "Übersicht"]), i,
                                                   pick(r, ["jpg", "png", "pdf"])) if r.random() < 0.6 else None
        if ftype in S.LONG_TEXT_TYPES:
            if ftype == "json":
                return lambda r, row, i: json.dumps({"shelf": int(r.random() * 50), "labels": [words(r, 1)]},
                                                    ensure_ascii=False)
            if ftype == "html":
                return lambda r, row, i: "<p>%s <b>%s</b></p>" % (words(r, 5), words(r, 2))
            return lambda r, row, i: words(r, 3 + int(r.random() * 25)).capitalize() + "." \
                if r.random() < 0.8 else None
        return lambda r, row, i: cut(words(r, 1 + int(r.random() * 3))) if r.random() < 0.9 else None

    def edge_value(self, f, profile):
        """The edge value of profile for field f, or the marker _KEEP."""
        name, kind = f.name, f.storage
        if (name in ("id", "deleted", "date_modified", "date_entered", "case_number", "user_name")
                or f.type in ("id", "relate", "parent", "assigned_user_name", "currency_id", "parent_type")
                or f.attrs.get("dbType") == "id" or name.endswith("_id")):
            return _KEEP
        if kind == S.TEXT:
            if f.type in S.LONG_TEXT_TYPES and profile == 5 and not f.max_len:
                return long_text(12345)
            v = EDGE_TEXT[profile % len(EDGE_TEXT)]
            if f.type in ("enum", "radioenum") and v not in (None, ""):
                return _KEEP
            limit = f.max_len
            if profile == 5 and limit:
                return ("Ä" * limit)          # a text at its field's full length
            return v[:limit] if (v and limit) else v
        if kind == S.DATE:
            return EDGE_DATES[profile % len(EDGE_DATES)]
        if kind == S.DT:
            return EDGE_DATETIMES[profile % len(EDGE_DATETIMES)]
        if kind == S.TIME:
            return EDGE_TIMES[profile % len(EDGE_TIMES)]
        if kind == S.DEC:
            v = EDGE_DECIMALS[profile % len(EDGE_DECIMALS)]
            return None if v is None else fitted_decimal(v, f)
        if kind == S.INT:
            if f.type == "ulong":
                return EDGE_ULONGS[profile % len(EDGE_ULONGS)]
            if f.type == "long":
                return EDGE_LONGS[profile % len(EDGE_LONGS)]
            if f.type == "tinyint":
                return EDGE_TINYINTS[profile % len(EDGE_TINYINTS)]
            if f.type in ("short", "smallint"):
                return EDGE_SHORTS[profile % len(EDGE_SHORTS)]
            return EDGE_INTS[profile % len(EDGE_INTS)]
        if kind == S.REAL:
            return EDGE_FLOATS[profile % len(EDGE_FLOATS)]
        if kind == S.BOOL:
            return profile % 2
        if kind == S.MENUM:
            return [None, "", "^north^,^south^,^east^,^west^,^emea^,^apac^,^latam^"][profile % 3] \
                if f.attrs.get("options") == "regions_list" else _KEEP
        if f.type == "email":
            if profile == 0:
                return None
            if profile == 1:
                return "[]"
            if profile == 2:
                return json.dumps([{"email_address": "josé.müller@exämple.com", "email_address_id": "e-2",
                                    "primary_address": True, "reply_to_address": False,
                                    "invalid_email": False, "opt_out": False},
                                   {"email_address": "second@example.com", "email_address_id": "e-2b",
                                    "primary_address": False, "reply_to_address": False,
                                    "invalid_email": True, "opt_out": True},
                                   {"email_address": "third+tag@example.com", "email_address_id": "e-2c",
                                    "primary_address": False, "reply_to_address": True,
                                    "invalid_email": False, "opt_out": False}], ensure_ascii=False)
        return _KEEP

    # -- modules -----------------------------------------------------------------
    def fill_relates(self, module, row, fmap, user_names, account_names, contact_names):
        for f in fmap:
            if f.type == "relate" and f.storage is not None and f.attrs.get("dbType") != "id":
                ref = row.get(f.attrs.get("id_name"))
                if ref is None:
                    continue
                mod = f.attrs.get("module")
                src = user_names if mod == "Users" else account_names if mod == "Accounts" else \
                    contact_names if mod == "Contacts" else None
                if src is not None:
                    row[f.name] = src.get(ref)
            elif f.type == "parent" and f.storage is not None:
                pt, pid = row.get("parent_type"), row.get("parent_id")
                src = account_names if pt == "Accounts" else contact_names if pt == "Contacts" else {}
                row[f.name] = src.get(pid) if pid else None

    def generate_module(self, db, module, count, start_index=0):
        fields = S.stored_fields(module)
        makers = [(f.name, self.maker(module, f)) for f in fields]
        r = random.Random("%s/%s" % (self.seed, module))
        user_names = {u[0]: u[1] for u in self.users}
        account_names = dict(self.accounts)
        contact_names = dict(self.contacts)
        relates = [f for f in fields if f.type in ("relate", "parent") and f.attrs.get("dbType") != "id"]
        cols = [f.name for f in fields]
        sql = 'INSERT INTO "%s" (%s) VALUES (%s)' % (
            S.table_name(module), ", ".join('"%s"' % c for c in cols), ", ".join("?" * len(cols)))
        batch = []
        keep_accounts = module == "Accounts"
        keep_contacts = module == "Contacts"
        for i in range(start_index, start_index + count):
            row = {}
            for name, mk in makers:
                row[name] = mk(r, row, i)
            if i < 12:
                # Edge rows: the record's id picks the UTC offset its datetimes
                # are written in, so give each edge row a different one.
                row["id"] = "%02x" % (i % len(V.OFFSETS)) + row["id"][2:]
                for f in fields:
                    v = self.edge_value(f, i)
                    if v is not _KEEP:
                        row[f.name] = v
                if i == 0:
                    # The first edge row, empty in every optional field, is
                    # the most recently modified: the first record of an
                    # unsorted reply (date_modified DESC, id DESC).
                    row["date_modified"] = self.utc(self.now)
            if relates:
                self.fill_relates(module, row, relates, user_names, account_names, contact_names)
            if keep_accounts:
                self.accounts.append((row["id"], row["name"]))
            elif keep_contacts:
                self.contacts.append((row["id"], " ".join(
                    p for p in (row.get("first_name"), row.get("last_name")) if p)))
            batch.append(tuple(row[c] for c in cols))
            if len(batch) >= 5000:
                db.executemany(sql, batch)
                batch = []
        if batch:
            db.executemany(sql, batch)

    def generate_users(self, db):
        fixed = [("1", self.admin_user, self.admin_password, None, "Administrator", 1),
                 ("seed_jim_id", "jim", "jim", "Jim", "Brennan", 0),
                 ("seed_sally_id", "sally", "sally", "Sally", "Bronsen", 0),
                 ("seed_max_id", "max", "max", "Max", "Jensen", 0),
                 ("seed_sarah_id", "sarah", "sarah", "Sarah", "Smith", 0),
                 ("seed_will_id", "will", "will", "Will", "Westin", 0),
                 ("seed_chris_id", "chris", "chris", "Chris", "Olliver", 0),
                 ("seed_zoe_id", "zoë@example.com", "zoë-pässwörd", "Zoë", "Ünal", 0)]
        fields = S.stored_fields("Users")
        cols = [f.name for f in fields]
        r = random.Random("%s/Users" % self.seed)
        makers = [(f.name, self.maker("Users", f)) for f in fields]
        extra = self.rows // 5000
        all_users = [(uid, uname, pw, fn, ln, adm) for uid, uname, pw, fn, ln, adm in fixed]
        for k in range(extra):
            all_users.append((self.uuid(r), "user%d" % k, "user%d" % k, pick_static(r, FIRST_NAMES),
                              pick_static(r, LAST_NAMES), 0))
        self.users = [(u[0], " ".join(p for p in (u[3], u[4]) if p), u[1]) for u in all_users]
        rows = []
        for i, (uid, uname, pw, fn, ln, adm) in enumerate(all_users):
            row = {}
            for name, mk in makers:
                row[name] = mk(r, row, i)
            row.update(id=uid, user_name=uname, first_name=fn, last_name=ln, is_admin=adm,
                       status="Active", employee_status="Active", deleted=0,
                       modified_user_id="1", created_by="1", reports_to_id=None,
                       system_generated_password=0, external_auth_only=0,
                       email=json.dumps([{"email_address": "%s@example.com" % uname.split("@")[0],
                                          "email_address_id": "ue-%s" % uid, "primary_address": True,
                                          "reply_to_address": False, "invalid_email": False,
                                          "opt_out": False}]))
            rows.append(tuple(row[c] for c in cols))
            db.execute("INSERT INTO auth VALUES (?, ?, ?)", (uid, uname, password_hash(pw)))
        db.executemany('INSERT INTO users (%s) VALUES (%s)' % (
            ", ".join('"%s"' % c for c in cols), ", ".join("?" * len(cols))), rows)

    def generate_audit(self, db):
        r = random.Random("%s/audit" % self.seed)
        rows = []
        for module in ("Accounts", "Contacts", "Leads", "Opportunities"):
            audited = [f for f in S.MODULES[module] if f.attrs.get("audited") and f.storage]
            ids = [x[0] for x in db.execute('SELECT id FROM "%s" ORDER BY rowid LIMIT 200' % S.table_name(module))]
            for rid in ids:
                for _ in range(int(r.random() * 4)):
                    f = self.pick(r, audited)
                    user = self.pick(r, self.users)
                    rows.append((self.uuid(r), module, rid, self.uuid(r),
                                 self.utc(self.now - int(r.random() * 86400 * 300)), user[0], user[2],
                                 f.name, f.type, self.words(r, 2), self.words(r, 2), "update",
                                 json.dumps({"subject": {"_type": "user", "id": user[0], "_module": "Users",
                                                         "client": {"_type": "rest-api"}}})))
        db.executemany("INSERT INTO audit VALUES (%s)" % ", ".join("?" * 13), rows)

    def run(self, db):
        create_schema(db)
        self.generate_users(db)
        sizes = module_sizes(self.rows)
        for module in ("Accounts", "Contacts", "Leads", "Opportunities", "Cases", "Notes", "Calls",
                       "Meetings", "tvx_Specimens"):
            self.generate_module(db, module, sizes[module])
        self.generate_audit(db)
        create_indexes(db)
        meta = {"schema": SCHEMA_VERSION, "seed": str(self.seed), "rows": str(self.rows),
                "admin_user": self.admin_user}
        db.executemany("INSERT INTO meta VALUES (?, ?)", list(meta.items()))


class _Keep:
    pass


_KEEP = _Keep()


def pick_static(r, seq):
    return seq[int(r.random() * len(seq))]


def long_text(n):
    unit = "Grüße aus Köln — 長い説明文 🚀 \"quote\" 'apostrophe' back\\slash. "
    return (unit * (n // len(unit) + 1))[:n]


def generate(path, seed, rows, admin_user="admin", admin_password="asdf"):
    """Writes a new database to path (atomically: a temporary file renamed into place)."""
    directory = os.path.dirname(os.path.abspath(path))
    fd, tmp = tempfile.mkstemp(prefix=".fakesugar-", suffix=".tmp", dir=directory)
    os.close(fd)
    try:
        db = sqlite3.connect(tmp)
        db.execute("PRAGMA journal_mode=OFF")
        db.execute("PRAGMA synchronous=OFF")
        Generator(seed, rows, admin_user, admin_password).run(db)
        db.commit()
        db.close()
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


def read_meta(path):
    try:
        db = sqlite3.connect("file:%s?mode=ro" % path, uri=True)
        try:
            return dict(db.execute("SELECT key, value FROM meta"))
        finally:
            db.close()
    except sqlite3.Error:
        return None


def ensure_database(path, seed, rows, admin_user, admin_password, cache_dir=None, fresh=False):
    """Makes sure path holds the database of (seed, rows); reuses an existing one.

    A database that exists with the same seed and scale is kept as it is, with
    every change made through the API.  With cache_dir, a pristine copy per
    seed and scale is kept there and copied, which is much faster than
    generating again.
    """
    want = {"schema": SCHEMA_VERSION, "seed": str(seed), "rows": str(rows), "admin_user": admin_user}
    if not fresh and os.path.exists(path):
        meta = read_meta(path)
        if meta and all(meta.get(k) == v for k, v in want.items()):
            return "reused"
    if os.path.exists(path):
        os.unlink(path)
    for suffix in ("-wal", "-shm"):
        if os.path.exists(path + suffix):
            os.unlink(path + suffix)
    if cache_dir:
        os.makedirs(cache_dir, mode=0o700, exist_ok=True)
        st = os.lstat(cache_dir)
        if st.st_uid != os.getuid() or not os.path.isdir(cache_dir) or os.path.islink(cache_dir):
            cache_dir = None          # not ours: do without
    if cache_dir:
        key = hashlib.sha256(("%s|%s|%s|%s|%s" % (SCHEMA_VERSION, seed, rows, admin_user,
                                                   admin_password)).encode()).hexdigest()[:16]
        cached = os.path.join(cache_dir, "sugar-%s-%s-%s-%s.sqlite" % (SCHEMA_VERSION, seed, rows, key))
        if not os.path.exists(cached):
            # Databases of an older generator are of no further use.
            for name in os.listdir(cache_dir):
                if name.startswith("sugar-") and not name.startswith("sugar-%s-" % SCHEMA_VERSION):
                    try:
                        os.unlink(os.path.join(cache_dir, name))
                    except OSError:
                        pass
            generate(cached, seed, rows, admin_user, admin_password)
        _copy(cached, path)
        return "copied"
    generate(path, seed, rows, admin_user, admin_password)
    return "generated"


def _copy(src, dst):
    directory = os.path.dirname(os.path.abspath(dst))
    fd, tmp = tempfile.mkstemp(prefix=".fakesugar-", suffix=".tmp", dir=directory)
    try:
        with open(src, "rb") as fin, os.fdopen(fd, "wb") as fout:
            while True:
                buf = fin.read(1 << 20)
                if not buf:
                    break
                fout.write(buf)
        os.replace(tmp, dst)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


def connect(path):
    """A connection for one server thread, with the comparison helpers installed."""
    db = sqlite3.connect(path, timeout=30, check_same_thread=False)
    db.execute("PRAGMA journal_mode=WAL")
    db.execute("PRAGMA synchronous=NORMAL")
    import sugar_filter
    sugar_filter.install(db)
    return db
