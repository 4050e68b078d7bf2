"""The REST endpoints of the fake SugarCRM instance (v10 and v11_x)."""

import functools
import hashlib
import json
import re
import secrets
import threading
import time
import urllib.parse
import uuid

import sugar_data as D
import sugar_filter as SF
import sugar_schema as S
import sugar_values as V
from sugar_http import Reply

VERSION_RE = re.compile(r"^v(10|11(_\d+)?)$")
PLATFORMS = {"base", "mobile", "portal", "opi", "lpi", "tvx"}
INVALID_TOKEN = "The access token provided is invalid."
EXPIRED_TOKEN = "The access token provided has expired."
# How long a token past its lifetime is still recognised (and answered as
# expired rather than invalid).
EXPIRED_KEPT = 86400


class ApiError(Exception):
    def __init__(self, status, code, message):
        super().__init__(message)
        self.status, self.code, self.message = status, code, message


def _hash(text):
    return hashlib.md5(text.encode("utf-8")).hexdigest()


class Tokens:
    """Access and refresh tokens, kept in memory."""

    def __init__(self):
        self._lock = threading.Lock()
        self.access = {}     # token -> (user id, expiry, platform)
        self.refresh = {}    # token -> (user id, expiry, platform)

    def issue(self, user_id, platform, lifetime, refresh_lifetime):
        now = time.time()
        access = str(uuid.uuid4())
        refresh = str(uuid.uuid4())
        with self._lock:
            self.access[access] = (user_id, now + lifetime, platform)
            self.refresh[refresh] = (user_id, now + refresh_lifetime, platform)
        return access, refresh

    def check(self, token):
        """(user id, None) for a live token, (None, message) for a refused one."""
        now = time.time()
        with self._lock:
            entry = self.access.get(token)
            if entry is None:
                return None, INVALID_TOKEN
            if entry[1] <= now:
                if entry[1] <= now - EXPIRED_KEPT:
                    del self.access[token]
                    return None, INVALID_TOKEN
                return None, EXPIRED_TOKEN
            return entry[0], None

    def use_refresh(self, token):
        """The refresh token's user and platform; the token is spent (rotation)."""
        with self._lock:
            entry = self.refresh.pop(token, None)
        if entry is None or entry[1] <= time.time():
            return None
        return entry

    def lapse_all(self):
        """Every access token runs out now (it is then answered as expired)."""
        now = time.time()
        with self._lock:
            for token, (user, _, platform) in list(self.access.items()):
                self.access[token] = (user, now, platform)

    def expire_all(self, refresh_too=False):
        """Every access token is revoked (it is then answered as invalid)."""
        with self._lock:
            self.access.clear()
            if refresh_too:
                self.refresh.clear()

    def revoke(self, token):
        with self._lock:
            self.access.pop(token, None)


class RateLimits:
    def __init__(self):
        self._lock = threading.Lock()
        self.minute_start = time.time()
        self.minute_count = 0
        self.day_start = time.time()
        self.day_count = 0

    def count(self, minute_limit, day_limit):
        """(minute remaining, day remaining, problem or None) after counting one request."""
        now = time.time()
        with self._lock:
            if now - self.minute_start >= 60:
                self.minute_start, self.minute_count = now, 0
            if now - self.day_start >= 86400:
                self.day_start, self.day_count = now, 0
            problem = None
            if self.minute_count >= minute_limit:
                problem = "Minute"
            elif self.day_count >= day_limit:
                problem = "Day"
            else:
                self.minute_count += 1
                self.day_count += 1
            return (max(0, minute_limit - self.minute_count), max(0, day_limit - self.day_count),
                    problem)


class Api:
    def __init__(self, db_path, config):
        self.db_path = db_path
        self.config = config
        self.tokens = Tokens()
        self.limits = RateLimits()
        self.local = threading.local()
        self.write_lock = threading.Lock()
        self.metadata_hash = _hash(json.dumps(sorted(S.MODULES)))

    # -- plumbing ------------------------------------------------------------
    def db(self):
        db = getattr(self.local, "db", None)
        if db is None:
            db = D.connect(self.db_path)
            self.local.db = db
        return db

    def __call__(self, req):
        try:
            reply = self.dispatch(req)
        except ApiError as e:
            reply = Reply.error(e.status, e.code, e.message)
        if self.config.get("json_unicode") and reply.content_type.startswith("application/json"):
            try:
                reply.body = json.dumps(json.loads(reply.body), ensure_ascii=False,
                                        separators=(",", ":")).encode("utf-8")
            except ValueError:
                pass
        fault = req.fault
        if fault and fault["mode"] == "malformed_json":
            text = reply.body
            reply.body = text[:max(1, len(text) // 2)] + b"\x00<br />\n<b>Fatal error</b>"
        if fault and fault["mode"] == "not_record":
            if fault.get("body") == "other_record":
                reply = self.other_record_reply(req, reply, fault)
            else:
                reply = not_record_reply(reply, fault)
        if fault and fault["mode"] == "status" and fault.get("after"):
            reply = status_reply(fault)
        return reply

    def dispatch(self, req):
        fault = req.fault
        if fault and fault["mode"] == "status" and not fault.get("after"):
            return status_reply(fault)
        if fault and fault["mode"] == "invalid_token":
            return Reply.error(401, "invalid_grant", INVALID_TOKEN)

        marker = req.path.find("/rest/")
        if marker < 0:
            raise ApiError(404, "not_found", "Could not find a route for %s" % req.path)
        parts = [urllib.parse.unquote(p) for p in req.path[marker + 6:].split("/") if p != ""]
        if not parts or not VERSION_RE.match(parts[0]):
            raise ApiError(404, "not_found", "Unsupported REST API version")
        route = parts[1:]
        cfg = self.config.snapshot()
        minute_left, day_left, problem = self.limits.count(cfg["minute_limit"], cfg["day_limit"])
        limit_headers = [("X-MinLimit-Remaining", str(minute_left)),
                         ("X-DayLimit-Remaining", str(day_left))]
        if problem:
            r = Reply.error(429, "too_many_requests",
                            "%s request limit exceeded" % problem, headers=limit_headers)
            r.headers.append(("X-Rate-Limit-Problem", "%s limit exceeded" % problem))
            return r
        args = self.arguments(req)
        if fault and fault["mode"] == "drop_fields":
            for name in fault.get("fields", []):
                args.pop(name, None)
        if route[:2] == ["oauth2", "token"]:
            if req.method != "POST":
                raise ApiError(404, "no_method", "Could not find a route with 2 elements")
            reply = self.token(args, cfg)
        elif route[:2] == ["oauth2", "logout"]:
            user = self.authenticate(req)
            self.tokens.revoke(self.bearer(req))
            reply = Reply.json({"success": True})
            del user
        else:
            user = self.authenticate(req)
            reply = self.route(req, route, args, user, cfg)
        reply.headers.extend(limit_headers)
        return reply

    @staticmethod
    def arguments(req):
        """Request arguments: the query string, then a form or JSON body over it."""
        args = {}
        for k, v in req.query_params():
            _put_bracketed(args, k, v)
        body = req.body.decode("utf-8", "replace").strip()
        ctype = (req.header("Content-Type") or "").lower()
        if body:
            if body[:1] in "{[" and "x-www-form-urlencoded" not in ctype:
                try:
                    parsed = json.loads(body)
                except ValueError:
                    raise ApiError(400, "invalid_parameter", "Invalid JSON in the request body")
                if isinstance(parsed, dict):
                    args.update(parsed)
                else:
                    args["__body__"] = parsed
            elif "=" in body:
                for k, v in urllib.parse.parse_qsl(body, keep_blank_values=True):
                    _put_bracketed(args, k, v)
        return args

    @staticmethod
    def bearer(req):
        auth = req.header("Authorization") or ""
        if auth[:7].lower() == "bearer ":
            return auth[7:].strip()
        return req.header("OAuth-Token")

    def authenticate(self, req):
        token = self.bearer(req)
        if not token:
            raise ApiError(401, "need_login", "No valid authentication for user.")
        user, refusal = self.tokens.check(token)
        if user is None:
            raise ApiError(401, "invalid_grant", refusal)
        return user

    # -- OAuth2 ----------------------------------------------------------------
    def token(self, args, cfg):
        grant = args.get("grant_type")
        if not grant:
            raise ApiError(400, "invalid_request", "The grant type was not specified in the request")
        clients = cfg["clients"] if isinstance(cfg["clients"], dict) else {}
        client_id = args.get("client_id", "")
        if client_id not in clients or (args.get("client_secret") or "") != (clients[client_id] or ""):
            raise ApiError(400, "invalid_client", "The client credentials are invalid")
        platform = args.get("platform") or "base"
        if platform not in PLATFORMS:
            raise ApiError(400, "invalid_parameter", "The platform %s is not allowed for this instance" % platform)
        if grant == "password":
            user, password = args.get("username"), args.get("password")
            if not user or password is None:
                raise ApiError(400, "invalid_request", 'The request is missing a required parameter: "username" and "password"')
            row = self.db().execute("SELECT user_id, hash FROM auth WHERE user_name = ?", (user,)).fetchone()
            if row is None or row[1] != D.password_hash(password):
                raise ApiError(401, "need_login", "You must specify a valid username and password.")
            user_id = row[0]
        elif grant == "refresh_token":
            entry = self.tokens.use_refresh(args.get("refresh_token") or "")
            if entry is None:
                raise ApiError(400, "invalid_grant", "Invalid refresh token")
            user_id, _, platform = entry
        else:
            raise ApiError(400, "unsupported_grant_type", "Invalid grant_type parameter or parameter missing")
        access, refresh = self.tokens.issue(user_id, platform, cfg["token_lifetime"], cfg["refresh_lifetime"])
        reply = Reply.json({"access_token": access, "expires_in": cfg["token_lifetime"],
                            "token_type": "bearer", "scope": None, "refresh_token": refresh,
                            "refresh_expires_in": cfg["refresh_lifetime"],
                            "download_token": secrets.token_hex(16)})
        if cfg["cookies"]:
            reply.headers.append(("Set-Cookie", "PHPSESSID=%s; path=/; HttpOnly" % secrets.token_hex(13)))
        return reply

    # -- routing -----------------------------------------------------------------
    def route(self, req, route, args, user, cfg):
        m = req.method
        if not route:
            raise ApiError(404, "no_method", "Could not find a route with 0 elements")
        head = route[0]
        if head == "ping" and m == "GET":
            return Reply.json("pong")
        if head == "me" and m == "GET":
            return Reply.json({"current_user": self.read_record("Users", user, None, user)})
        if head == "metadata" and m == "GET":
            return self.metadata(args)
        if head not in S.MODULES:
            raise ApiError(404, "no_method", "Could not find a route with %d elements" % len(route))
        module = head
        rest = route[1:]
        if not rest:
            if m == "GET":
                return self.query(req, module, args, user, cfg)
            if m == "POST":
                return self.create(module, args, user)
        elif rest == ["filter"] and m in ("GET", "POST"):
            return self.query(req, module, args, user, cfg)
        elif rest in (["count"], ["filter", "count"]) and m in ("GET", "POST"):
            return self.count(module, args, user, cfg)
        elif len(rest) == 1:
            rid = rest[0]
            if m == "GET":
                return Reply.json(self.read_record(module, rid, _fields_arg(args.get("fields")), user,
                                                   required=True))
            if m == "PUT":
                return self.update(module, rid, args, user)
            if m == "DELETE":
                return self.delete(module, rid, user)
        elif len(rest) == 2 and rest[1] == "audit" and m == "GET":
            return self.audit(module, rest[0])
        raise ApiError(404, "no_method", "Could not find a route with %d elements" % len(route))

    # -- metadata --------------------------------------------------------------
    def metadata(self, args):
        filters = args.get("type_filter")
        wanted = set(filters.split(",")) if isinstance(filters, str) and filters else \
            {"full_module_list", "modules", "relationships", "server_info"}
        module_filter = args.get("module_filter")
        only = set(module_filter.split(",")) if isinstance(module_filter, str) and module_filter else None
        out = {}
        names = list(S.MODULES) + ["Audit"] + S.FIELDLESS_MODULES
        if "full_module_list" in wanted:
            fml = {n: n for n in names}
            fml["_hash"] = _hash("fml")
            out["full_module_list"] = fml
        if "modules" in wanted:
            mods = {}
            for name in names:
                if only is not None and name not in only:
                    continue
                mods[name] = self.module_metadata(name)
            mods["_hash"] = _hash("modules")
            out["modules"] = mods
        if "relationships" in wanted:
            rels = {}
            for name, rel in S.RELATIONSHIPS.items():
                rels[name] = dict(rel)
            rels["_hash"] = _hash("relationships")
            out["relationships"] = rels
        if "server_info" in wanted:
            out["server_info"] = {"flavor": "ENT", "version": "13.0.1", "build": "243",
                                  "marketing_version": "Spring '24", "site_id": "fake-sugar",
                                  "fts": {"enabled": False, "type": "Elastic"}}
        out["_hash"] = self.metadata_hash
        return Reply.json(out)

    @staticmethod
    def module_metadata(name):
        if name in S.MODULES:
            fields = {f.name: f.metadata() for f in S.MODULES[name]}
            fields["_hash"] = _hash(name + "fields")
            return {"fields": fields, "nameFormat": None, "views": {}, "layouts": {},
                    "isBwcEnabled": False, "favoritesEnabled": True, "activityStreamEnabled": False,
                    "isAudited": name in S.AUDITED_MODULES, "_hash": _hash(name)}
        if name == "Audit":
            fields = {n: {"name": n, "type": t, "len": ln} if ln else {"name": n, "type": t}
                      for n, t, ln in [("id", "id", 36), ("parent_id", "id", 36),
                                       ("event_id", "id", 36), ("date_created", "datetime", None),
                                       ("created_by", "id", 36), ("field_name", "varchar", 100),
                                       ("data_type", "varchar", 100),
                                       ("before_value_string", "varchar", 255),
                                       ("after_value_string", "varchar", 255),
                                       ("before_value_text", "text", None),
                                       ("after_value_text", "text", None)]}
            return {"fields": fields, "_hash": _hash("Audit")}
        return {"isBwcEnabled": name == "Calendar", "_hash": _hash(name)}

    def other_record_reply(self, req, reply, fault):
        """The request handled, then answered with status 200 and another record
        of the module as the server holds it (a proxy serving a reply it kept,
        a server answering for the wrong record): the record `other`, else the
        first record (by id) other than the one the reply was about."""
        marker = req.path.find("/rest/")
        parts = [urllib.parse.unquote(p) for p in req.path[marker + 6:].split("/") if p != ""]
        module = parts[1] if marker >= 0 and len(parts) > 1 else None
        if module not in S.MODULES:
            return reply
        rid = fault.get("other")
        if not rid:
            try:
                own = json.loads(reply.body).get("id")
            except (ValueError, AttributeError):
                own = None
            row = self.db().execute('SELECT id FROM "%s" WHERE deleted = 0 AND id <> ? ORDER BY id LIMIT 1'
                                    % S.table_name(module), (own or "",)).fetchone()
            rid = row[0] if row else None
        record = self.read_record(module, rid, None, None) if rid else None
        return Reply.json(record) if record is not None else reply

    # -- records -----------------------------------------------------------------
    def render(self, module, row_cols, row, fields):
        """A stored row -> the record the API writes (fields: names or None for all)."""
        return projection(module, tuple(fields) if fields is not None else None).render(dict(zip(row_cols, row)))

    def read_record(self, module, rid, fields, user, required=False):
        db = self.db()
        cur = db.execute('SELECT * FROM "%s" WHERE id = ? AND deleted = 0' % S.table_name(module), (rid,))
        row = cur.fetchone()
        if row is None:
            if required:
                raise ApiError(404, "not_found", "Could not find record: %s in module: %s" % (rid, module))
            return None
        return self.render(module, [d[0] for d in cur.description], row, fields)

    def query(self, req, module, args, user, cfg):
        filt = args.get("filter")
        if isinstance(filt, str):
            try:
                filt = json.loads(filt)
            except ValueError:
                raise ApiError(422, "invalid_parameter", "Invalid filter definition")
        comp = SF.Compiler(module, cfg["case_sensitive"], user)
        try:
            where = comp.compile(filt)
            order = comp.order_by(args.get("order_by"))
        except SF.FilterError as e:
            raise ApiError(422, "invalid_parameter", str(e))
        max_num = _int_arg(args.get("max_num"), cfg["default_max_num"])
        if max_num < 1:
            max_num = cfg["default_max_num"]
        max_num = min(max_num, cfg["max_fetch"])
        offset = _int_arg(args.get("offset"), 0)
        if offset < 0:
            offset = 0
        fields = _fields_arg(args.get("fields"))
        proj = projection(module, tuple(fields) if fields is not None else None)
        sql = 'SELECT %s FROM "%s" WHERE deleted = 0 AND (%s) ORDER BY %s LIMIT ? OFFSET ?' % (
            proj.select, S.table_name(module), where, order)
        rows = self.db().execute(sql, comp.params + [max_num + 1, offset]).fetchall()
        more = len(rows) > max_num
        records = [proj.render_row(r) for r in rows[:max_num]]
        next_offset = offset + len(records) if more else -1
        if req.fault and req.fault["mode"] == "stuck_offset":
            next_offset = offset if offset > 0 else len(records)
        return Reply.json({"next_offset": next_offset, "records": records})

    def count(self, module, args, user, cfg):
        filt = args.get("filter")
        comp = SF.Compiler(module, cfg["case_sensitive"], user)
        try:
            where = comp.compile(json.loads(filt) if isinstance(filt, str) else filt)
        except (SF.FilterError, ValueError) as e:
            raise ApiError(422, "invalid_parameter", str(e))
        n = self.db().execute('SELECT COUNT(*) FROM "%s" WHERE deleted = 0 AND (%s)' % (
            S.table_name(module), where), comp.params).fetchone()[0]
        return Reply.json({"record_count": n})

    def values_from(self, module, args, for_update):
        """Stored values for the writable fields given in args."""
        out = {}
        for f in S.stored_fields(module):
            if f.name not in args or f.name in ("id", "deleted", "date_entered", "date_modified",
                                                "created_by", "modified_user_id", "case_number"):
                continue
            # As SugarCRM does, a field its metadata marks read-only keeps
            # its value whatever a request sends for it.
            if f.attrs.get("readonly"):
                continue
            try:
                out[f.name] = V.to_storage(f, args[f.name])
            except V.Ignored:
                continue
            except (V.ValueError422, ValueError, TypeError) as e:
                raise ApiError(422, "invalid_parameter", str(e))
        return out

    def create(self, module, args, user):
        if "__body__" in args:
            raise ApiError(422, "invalid_parameter", "The request body must be a JSON object")
        # As SugarCRM's API does, a member sent as null is passed over: the
        # field keeps the value a new record starts with.
        args = {k: v for k, v in args.items() if v is not None}
        values = self.values_from(module, args, False)
        rid = args.get("id") if isinstance(args.get("id"), str) and args.get("id") else str(uuid.uuid4())
        now = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime())
        values.update(id=rid, deleted=0, date_entered=now, date_modified=now, created_by=user,
                      modified_user_id=user)
        fmap = S.field_map(module)
        # A new record starts with each field's default (the "default" of its
        # definition, currency_id's -99 among them); a record given no owner
        # is the current user's, and one given no team the user's default team.
        for f in S.stored_fields(module):
            if f.name not in values and "default" in f.attrs:
                values[f.name] = V.to_storage(f, f.attrs["default"])
        if "assigned_user_id" in fmap and not values.get("assigned_user_id"):
            values["assigned_user_id"] = user
        _default_team(fmap, values, True)
        for name in list(values):
            if name not in fmap or fmap[name].storage is None:
                del values[name]
        table = S.table_name(module)
        with self.write_lock:
            db = self.db()
            if db.execute('SELECT 1 FROM "%s" WHERE id = ?' % table, (rid,)).fetchone():
                raise ApiError(422, "invalid_parameter", "A record with id %s already exists" % rid)
            if "case_number" in fmap:
                values["case_number"] = (db.execute('SELECT COALESCE(MAX(case_number), 0) + 1 FROM "%s"'
                                                    % table).fetchone()[0])
            cols = list(values)
            db.execute('INSERT INTO "%s" (%s) VALUES (%s)' % (
                table, ", ".join('"%s"' % c for c in cols), ", ".join("?" * len(cols))),
                [values[c] for c in cols])
            db.commit()
        return Reply.json(self.read_record(module, rid, None, user))

    def update(self, module, rid, args, user):
        if "__body__" in args:
            raise ApiError(422, "invalid_parameter", "The request body must be a JSON object")
        values = self.values_from(module, args, True)
        table = S.table_name(module)
        fmap = S.field_map(module)
        _default_team(fmap, values, False)
        with self.write_lock:
            db = self.db()
            cur = db.execute('SELECT * FROM "%s" WHERE id = ? AND deleted = 0' % table, (rid,))
            row = cur.fetchone()
            if row is None:
                raise ApiError(404, "not_found", "Could not find record: %s in module: %s" % (rid, module))
            old = dict(zip([d[0] for d in cur.description], row))
            now = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime())
            changed = {k: v for k, v in values.items() if old.get(k) != v}
            event = str(uuid.uuid4())
            if module in S.AUDITED_MODULES:
                uname = (db.execute("SELECT user_name FROM auth WHERE user_id = ?", (user,)).fetchone()
                         or [None])[0]
                for name, new in changed.items():
                    if fmap[name].attrs.get("audited"):
                        db.execute("INSERT INTO audit VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)", (
                            str(uuid.uuid4()), module, rid, event, now, user, uname, name,
                            fmap[name].type, _audit_text(old.get(name)), _audit_text(new), "update",
                            json.dumps({"subject": {"_type": "user", "id": user, "_module": "Users",
                                                    "client": {"_type": "rest-api"}}})))
            values.update(date_modified=now, modified_user_id=user)
            cols = list(values)
            db.execute('UPDATE "%s" SET %s WHERE id = ?' % (table, ", ".join('"%s" = ?' % c for c in cols)),
                       [values[c] for c in cols] + [rid])
            db.commit()
        return Reply.json(self.read_record(module, rid, None, user))

    def delete(self, module, rid, user):
        table = S.table_name(module)
        with self.write_lock:
            db = self.db()
            now = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime())
            cur = db.execute('UPDATE "%s" SET deleted = 1, date_modified = ?, modified_user_id = ? '
                             'WHERE id = ? AND deleted = 0' % table, (now, user, rid))
            db.commit()
            if cur.rowcount == 0:
                raise ApiError(404, "not_found", "Could not find record: %s in module: %s" % (rid, module))
        return Reply.json({"id": rid})

    def audit(self, module, rid):
        db = self.db()
        if db.execute('SELECT 1 FROM "%s" WHERE id = ?' % S.table_name(module), (rid,)).fetchone() is None:
            raise ApiError(404, "not_found", "Could not find record: %s in module: %s" % (rid, module))
        cur = db.execute("SELECT id, parent_id, event_id, date_created, created_by, created_by_username, "
                         "field_name, data_type, before_value, after_value, event_type, source "
                         "FROM audit WHERE module = ? AND parent_id = ? ORDER BY date_created DESC, id",
                         (module, rid))
        records = []
        offset = V.offset_for(rid)
        for (aid, pid, eid, created, by, uname, field, dtype, before, after, etype, source) in cur:
            records.append({
                "id": aid, "parent_id": pid, "event_id": eid,
                "date_created": V.render_datetime(created, offset),
                "created_by": by, "date_updated": V.render_datetime(created, offset),
                "field_name": field, "data_type": dtype, "before": before, "after": after,
                "created_by_username": uname,
                "source": json.loads(source) if source else None,
                "event_type": etype, "_module": "Audit",
            })
        return Reply.json({"next_offset": -1, "records": records})


def status_reply(fault):
    """The reply of a status fault: that status with Sugar's error JSON or the given body."""
    status = int(fault.get("status", 500))
    if "body" in fault:
        return Reply(status, fault["body"], content_type=fault.get("content_type", "text/html"))
    return Reply.error(status, fault.get("error", "fatal_error"), fault.get("message", "Internal server error"))


NOT_RECORD_HTML = ("<!DOCTYPE html>\n<html><head><title>Maintenance</title></head>"
                   "<body><h1>Service temporarily unavailable</h1></body></html>\n")


def not_record_reply(reply, fault):
    """A reply with status 200 whose body is not what was asked for (the request
    itself was handled): what a proxy, a broken PHP page or a server answering
    for another record sends."""
    kind = fault.get("body", "html")
    if kind == "html":
        return Reply(200, NOT_RECORD_HTML, content_type="text/html; charset=UTF-8")
    if kind == "empty":
        return Reply(200, b"")
    if kind == "truncated":
        return Reply(200, reply.body[:max(1, len(reply.body) // 2)])
    try:
        record = json.loads(reply.body)
    except ValueError:
        record = None
    if kind == "array":
        return Reply.json([])
    if kind == "no_id" and isinstance(record, dict):
        record.pop("id", None)
        return Reply.json(record)
    if kind == "other_id" and isinstance(record, dict):
        record["id"] = fault.get("other", "another-record")
        return Reply.json(record)
    raise ValueError("unknown not_record body: %r" % kind)


class Projection:
    """How the records of one module and one field list are read and written."""

    def __init__(self, module, fields):
        fmap = S.field_map(module)
        names = list(fields) if fields is not None else [f.name for f in S.MODULES[module] if f.type != "link"]
        wanted = []
        for name in ["id"] + [n for n in names if n != "id"] + ["date_modified"]:
            f = fmap.get(name)
            if f is not None and f.type != "link" and f not in wanted:
                wanted.append(f)
        columns = ["id"]
        stored = {f.name for f in S.stored_fields(module)}
        for f in wanted:
            needs = [f.name] if f.storage else COMPUTED_NEEDS.get(f.computed, [])
            columns.extend(c for c in needs if c not in columns and c in stored)
        self.columns = columns
        self.select = ", ".join('"%s"' % c for c in columns)
        self.module = module
        self.items = []
        for f in wanted:
            if f.computed:
                self.items.append((f.name, None, f))
            else:
                self.items.append((f.name, columns.index(f.name), f))

    def render_row(self, row):
        offset = V.offset_for(row[0])
        rec = {}
        stored = None
        for name, idx, f in self.items:
            if idx is None:
                if stored is None:
                    stored = dict(zip(self.columns, row))
                rec[name] = computed_value(f, stored)
            else:
                v = row[idx]
                if v is None:
                    # SugarCRM writes an empty decimal or currency field as "".
                    rec[name] = "" if f.storage == S.DEC else None
                else:
                    rec[name] = v if f.storage == S.TEXT else V.from_storage(f, v, offset)
        rec["_acl"] = {"fields": {}}
        rec["_module"] = self.module
        return rec

    def render(self, stored):
        return self.render_row([stored.get(c) for c in self.columns])


COMPUTED_NEEDS = {"full_name": ["salutation", "first_name", "last_name"], "email1": ["email"], "team": ["team_id"],
                  "label": ["name", "serial_number"]}


@functools.lru_cache(maxsize=512)
def projection(module, fields):
    return Projection(module, fields)


def _audit_text(v):
    return None if v is None else str(v)


def computed_value(f, stored):
    c = f.computed
    if c == "full_name":
        return " ".join(p for p in (stored.get("salutation"), stored.get("first_name"),
                                    stored.get("last_name")) if p) if f.type == "fullname" else \
            " ".join(p for p in (stored.get("first_name"), stored.get("last_name")) if p)
    if c == "email1":
        try:
            addrs = json.loads(stored.get("email") or "[]")
        except ValueError:
            return None
        for a in addrs:
            if a.get("primary_address"):
                return a.get("email_address")
        return addrs[0]["email_address"] if addrs else None
    if c == "false":
        return False
    if c == "true":
        return True
    if c == "one":
        return 1
    if c == "team":
        team = stored.get("team_id") or "1"
        return [{"id": team, "name": "Global" if team == "1" else "Team %s" % team, "primary": True}]
    if c == "label":
        return "%s #%s" % (stored.get("name") or "", stored.get("serial_number") or "")
    if c in ("attachments", "invitees"):
        return {"records": [], "next_offset": {}}
    return None


def _default_team(fmap, values, creating):
    """SugarCRM gives a record that is saved without a team (none, or an empty
    one) the current user's default team, on create and on update alike."""
    if "team_id" in fmap and (creating or "team_id" in values) and not values.get("team_id"):
        values["team_id"] = DEFAULT_TEAM


# The default team of the server's users (SugarCRM's Global team).
DEFAULT_TEAM = "1"


def _int_arg(value, default):
    if value is None or value == "":
        return default
    try:
        return int(value)
    except (TypeError, ValueError):
        try:
            return int(float(value))
        except (TypeError, ValueError):
            raise ApiError(422, "invalid_parameter", "Invalid number: %s" % value)


def _fields_arg(value):
    if value is None or value == "":
        return None
    if isinstance(value, list):
        return [str(v).strip() for v in value if str(v).strip()]
    return [p.strip() for p in str(value).split(",") if p.strip()]


def _put_bracketed(args, key, value):
    """Query arguments in PHP's bracket form: filter[0][name][$starts]=A."""
    if "[" not in key:
        args[key] = value
        return
    base, rest = key.split("[", 1)
    path = [base] + [p.rstrip("]") for p in rest.split("[")]
    node = args
    for k, nxt in zip(path, path[1:] + [None]):
        is_last = nxt is None
        if isinstance(node, list):
            idx = int(k) if k.isdigit() else len(node)
            while len(node) <= idx:
                node.append(None)
            if is_last:
                node[idx] = value
            else:
                if not isinstance(node[idx], (dict, list)):
                    node[idx] = [] if (nxt.isdigit() or nxt == "") else {}
                node = node[idx]
        else:
            if is_last:
                node[k] = value
            else:
                if not isinstance(node.get(k), (dict, list)):
                    node[k] = [] if (nxt.isdigit() or nxt == "") else {}
                node = node[k]
