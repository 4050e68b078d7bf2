"""Conversion of field values between SQLite storage and the API's JSON.

Datetimes are stored as UTC text ('YYYY-MM-DD HH:MM:SS') so that they sort and
compare as instants; the API writes each record's datetimes in one of several
UTC offsets (chosen from the record's id) to exercise clients' offset handling.
"""

import datetime as _dt
import json
import re

import sugar_schema as S

# Offsets a record's datetimes are written in; the record's id picks one.
OFFSETS = [0, 120, -300, 330, -480, 540, -210, 780]


class ValueError422(Exception):
    """A value the API refuses (HTTP 422 invalid_parameter)."""


class Ignored(Exception):
    """A value the API passes over without a word: the field keeps its value.

    SugarCRM saves email addresses and tags only from a JSON array; any other
    value (a string holding JSON text among them) leaves the field as it was."""


def offset_for(record_id):
    try:
        return OFFSETS[int(record_id[:2], 16) % len(OFFSETS)]
    except (TypeError, ValueError):
        return 0


def format_offset(minutes):
    sign = "+" if minutes >= 0 else "-"
    minutes = abs(minutes)
    return "%s%02d:%02d" % (sign, minutes // 60, minutes % 60)


def render_datetime(stored, offset_minutes):
    """UTC storage text -> ISO 8601 text in the given offset."""
    if stored is None:
        return None
    try:
        t = _dt.datetime(int(stored[0:4]), int(stored[5:7]), int(stored[8:10]),
                         int(stored[11:13]), int(stored[14:16]), int(stored[17:19]))
    except (ValueError, TypeError):
        return stored
    if offset_minutes:
        try:
            t = t + _dt.timedelta(minutes=offset_minutes)
        except OverflowError:
            offset_minutes = 0
    return "%04d-%02d-%02dT%02d:%02d:%02d%s" % (t.year, t.month, t.day, t.hour, t.minute, t.second,
                                                _OFFSET_TEXT[offset_minutes])


_OFFSET_TEXT = {m: format_offset(m) for m in OFFSETS + [0]}


_DT_RE = re.compile(
    r"^\s*(\d{4})-(\d{1,2})-(\d{1,2})(?:[T ](\d{1,2}):(\d{2})(?::(\d{2})(?:\.\d+)?)?)?"
    r"\s*(Z|[+-]\d{2}:?\d{2})?\s*$")


def parse_datetime(text):
    """ISO-ish datetime text (any offset, or none meaning UTC) -> UTC storage text."""
    m = _DT_RE.match(str(text))
    if not m:
        raise ValueError422("Invalid datetime: %s" % text)
    y, mo, d, h, mi, s, tz = m.groups()
    try:
        t = _dt.datetime(int(y), int(mo), int(d), int(h or 0), int(mi or 0), int(s or 0))
    except ValueError:
        raise ValueError422("Invalid datetime: %s" % text)
    if tz and tz != "Z":
        sign = 1 if tz[0] == "+" else -1
        digits = tz[1:].replace(":", "")
        off = sign * (int(digits[:2]) * 60 + int(digits[2:]))
        try:
            t = t - _dt.timedelta(minutes=off)
        except OverflowError:
            raise ValueError422("Invalid datetime: %s" % text)
    return "%04d-%02d-%02d %02d:%02d:%02d" % (t.year, t.month, t.day, t.hour, t.minute, t.second)


def parse_date(text):
    m = re.match(r"^\s*(\d{4})-(\d{1,2})-(\d{1,2})", str(text))
    if not m:
        raise ValueError422("Invalid date: %s" % text)
    y, mo, d = (int(g) for g in m.groups())
    try:
        _dt.date(y, mo, d)
    except ValueError:
        raise ValueError422("Invalid date: %s" % text)
    return "%04d-%02d-%02d" % (y, mo, d)


def parse_time(text):
    m = re.match(r"^\s*(\d{1,2}):(\d{2})(?::(\d{2}))?", str(text))
    if not m:
        raise ValueError422("Invalid time: %s" % text)
    h, mi, s = m.groups()
    return "%02d:%02d:%02d" % (int(h), int(mi), int(s or 0))


def encode_multienum(values):
    return ",".join("^%s^" % v for v in values)


def decode_multienum(text):
    if text is None:
        return None
    if text == "":
        return []
    return [part.strip("^") for part in text.split(",")]


def to_bool(value):
    if isinstance(value, bool):
        return 1 if value else 0
    if isinstance(value, (int, float)):
        return 1 if value else 0
    text = str(value).strip().lower()
    return 1 if text in ("1", "true", "on", "yes") else 0


def to_number(value):
    """The number a MySQL comparison would take from value (a leading numeric prefix)."""
    if isinstance(value, bool):
        return 1 if value else 0
    if isinstance(value, (int, float)):
        return value
    m = re.match(r"^\s*([+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?)", str(value))
    if not m:
        return 0
    text = m.group(1)
    return int(text) if re.fullmatch(r"[+-]?\d+", text) else float(text)


def format_decimal(value, precision):
    text = str(value).strip()
    if not re.match(r"^[+-]?(\d+\.?\d*|\.\d+)$", text):
        raise ValueError422("Invalid decimal: %s" % value)
    neg = text.startswith("-")
    text = text.lstrip("+-")
    whole, _, frac = text.partition(".")
    whole = whole.lstrip("0") or "0"
    frac = (frac + "0" * precision)[:precision]
    out = whole + ("." + frac if frac else "")
    return ("-" if neg and out.strip("0.") else "") + out


def normalise_emails(value):
    """API email value (an array of objects or of strings) -> stored JSON."""
    if value is None:
        return None
    if not isinstance(value, list):
        raise ValueError422("Invalid email value")
    out = []
    for i, item in enumerate(value):
        if isinstance(item, str):
            item = {"email_address": item}
        if not isinstance(item, dict) or not isinstance(item.get("email_address"), str):
            raise ValueError422("Invalid email value")
        out.append({
            "email_address": item["email_address"],
            "email_address_id": item.get("email_address_id") or "",
            "primary_address": bool(item.get("primary_address", i == 0)),
            "reply_to_address": bool(item.get("reply_to_address", False)),
            "invalid_email": bool(item.get("invalid_email", False)),
            "opt_out": bool(item.get("opt_out", False)),
        })
    return json.dumps(out, ensure_ascii=False)


# What PHP's trim() removes from both ends of a text.
PHP_TRIMMED = " \t\n\r\x00\x0b"


def to_storage(field, value):
    """An API value -> the value stored in SQLite for field."""
    kind = field.storage
    if kind == S.JSON and field.type in ("email", "tag") and not isinstance(value, list):
        raise Ignored(field.name)
    if value is None:
        return None
    if kind == S.BOOL:
        return to_bool(value)
    if kind == S.INT:
        if isinstance(value, str) and value.strip() == "":
            return None
        num = to_number(value)
        if isinstance(value, str) and not re.match(r"^\s*[+-]?\d", value):
            raise ValueError422("Invalid integer for field %s: %s" % (field.name, value))
        return int(num)
    if kind == S.REAL:
        if isinstance(value, str) and value.strip() == "":
            return None
        return float(to_number(value))
    if kind == S.DEC:
        if isinstance(value, str) and value.strip() == "":
            return None
        return format_decimal(value, field.attrs.get("precision", 6))
    if kind == S.DT:
        return None if value == "" else parse_datetime(value)
    if kind == S.DATE:
        return None if value == "" else parse_date(value)
    if kind == S.TIME:
        return None if value == "" else parse_time(value)
    if kind == S.MENUM:
        if isinstance(value, list):
            return encode_multienum(str(v) for v in value)
        text = str(value)
        return text if text.startswith("^") or text == "" else encode_multienum([text])
    if kind == S.JSON:
        if field.type == "email":
            return normalise_emails(value)
        if field.type == "tag":
            tags = []
            for t in value:
                name = t.get("name") if isinstance(t, dict) else str(t)
                tags.append({"id": (t.get("id") if isinstance(t, dict) else None) or "", "name": name})
            return json.dumps(tags, ensure_ascii=False)
        return json.dumps(value, ensure_ascii=False)
    if isinstance(value, bool):
        text = "1" if value else "0"
    elif isinstance(value, (dict, list)):
        text = json.dumps(value, ensure_ascii=False)
    else:
        text = str(value)
    if field.type in ("varchar", "name") and "len" in field.attrs:
        text = text.strip(PHP_TRIMMED)     # SugarCRM trims these fields on save
    limit = field.max_len
    if limit is not None and len(text) > limit:
        text = text[:limit]          # MySQL in its default mode cuts over-long texts
    return text


def from_storage(field, stored, offset):
    """A stored value -> the JSON value the API writes for field."""
    if stored is None:
        return None
    kind = field.storage
    if kind == S.BOOL:
        return bool(stored)
    if kind == S.INT:
        return int(stored)
    if kind == S.REAL:
        return float(stored)
    if kind == S.DT:
        return render_datetime(stored, offset)
    if kind == S.MENUM:
        return decode_multienum(stored)
    if kind == S.JSON:
        try:
            return json.loads(stored)
        except ValueError:
            return stored
    return stored
