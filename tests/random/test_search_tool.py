"""Self-tests of the random search's parts that need no driver: the value
checks, the row comparison, the exact decimal comparison, the generator's two
dialects and the reducer."""
import decimal
import os
import re
import sqlite3
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import odbc_client as oc  # noqa: E402
import query_gen as qg  # noqa: E402
import random_search as rs  # noqa: E402


def column(sql_type, size=10, digits=0):
    return oc.Column("c", sql_type, size, digits, 1)


class ValueChecks(unittest.TestCase):
    def test_typed_values_against_their_text(self):
        # (column, value read by type, value read as text, agrees)
        cases = [
            (column(oc.SQL_INTEGER), 42, "42", True),
            (column(oc.SQL_INTEGER), 42, "42.0", False),
            (column(oc.SQL_BIGINT), -9223372036854775808, "-9223372036854775808", True),
            (column(oc.SQL_TINYINT), 1, "0", False),
            (column(oc.SQL_DOUBLE), 0.1, "0.1", True),
            (column(oc.SQL_DOUBLE), 0.1, "0.2", False),
            (column(oc.SQL_DOUBLE), 1.5, "x", False),
            (column(oc.SQL_TYPE_DATE), (2000, 2, 29), "2000-02-29", True),
            (column(oc.SQL_TYPE_DATE), (2000, 2, 29), "2000-03-01", False),
            (column(oc.SQL_TYPE_TIMESTAMP), (2020, 1, 2, 3, 4, 5, 0), "2020-01-02 03:04:05.000", True),
            (column(oc.SQL_TYPE_TIMESTAMP), (2020, 1, 2, 3, 4, 5, 500000000), "2020-01-02 03:04:05", False),
            (column(oc.SQL_TYPE_TIME), (23, 59, 59), "23:59:59", True),
            (column(oc.SQL_WVARCHAR, 5), "Straß", "Straß", True),
            (column(oc.SQL_WVARCHAR, 4), "Straß", "Straß", False),
            (column(oc.SQL_WVARCHAR, 5), "abc", "abd", False),
            (column(oc.SQL_INTEGER), None, None, True),
            (column(oc.SQL_INTEGER), None, "0", False),
            (column(oc.SQL_INTEGER), 0, None, False),
        ]
        for col, typed, text, agrees in cases:
            why = rs.check_value(col, typed, text, set())
            self.assertEqual(why is None, agrees, (col, typed, text, why))

    def test_decimals_must_fit_their_description_when_asked(self):
        col = column(oc.SQL_NUMERIC, 19, 8)
        fits = decimal.Decimal("-12345678901.12345678")
        too_wide = decimal.Decimal("123456789012.5")
        too_fine = decimal.Decimal("1.123456789")
        self.assertIsNone(rs.check_value(col, fits, str(fits), {"decimal_fit"}))
        self.assertIsNotNone(rs.check_value(col, too_wide, str(too_wide), {"decimal_fit"}))
        self.assertIsNotNone(rs.check_value(col, too_fine, str(too_fine), {"decimal_fit"}))
        self.assertIsNone(rs.check_value(col, too_wide, str(too_wide), set()))


class RowComparison(unittest.TestCase):
    def test_rows_compare_as_multisets_unless_ordered(self):
        a = [(1, "x"), (2, None), (1, "x")]
        b = [(2, None), (1, "x"), (1, "x")]
        self.assertEqual(rs.normal_rows(a, False), rs.normal_rows(b, False))
        self.assertNotEqual(rs.normal_rows(a, True), rs.normal_rows(b, True))
        self.assertNotEqual(rs.normal_rows(a, False), rs.normal_rows(a[:2], False))  # a lost duplicate

    def test_double_totals_may_differ_past_their_last_digits_alone(self):
        got = [("a", 4383.8430349999996), ("b", None), ("a", 1.0)]
        want = [("a", 1.0), ("a", 4383.8430350000004), ("b", None)]
        self.assertNotEqual(rs.normal_rows(got, False), rs.normal_rows(want, False))  # %.9g straddles
        self.assertTrue(rs.approx_equal(got, want, [1]))
        self.assertFalse(rs.approx_equal(got, want, []))
        self.assertFalse(rs.approx_equal([("a", 4383.84)], [("a", 4383.85)], [1]))
        self.assertFalse(rs.approx_equal([("a", 1.0)], [("c", 1.0)], [1]))

    def test_numbers_compare_by_value_texts_byte_for_byte(self):
        self.assertEqual(rs.norm(decimal.Decimal("1.50000000")), rs.norm(1.5))
        self.assertEqual(rs.norm(True), rs.norm(1))
        self.assertEqual(rs.norm(-0.0), rs.norm(0))
        self.assertNotEqual(rs.norm("a "), rs.norm("a"))
        self.assertEqual(rs.norm(1000000000164008.0), rs.norm(1000000000164008.3))  # nine digits
        self.assertNotEqual(rs.norm(9007199254740993), rs.norm(9007199254740992))  # big integers exactly
        self.assertEqual(rs.norm(decimal.Decimal("100000000000.00000000")), rs.norm(1e11))
        self.assertEqual(rs.norm(2147483647.0), rs.norm(2147483647))
        self.assertEqual(rs.norm(decimal.Decimal("42.000")), rs.norm(42))
        self.assertEqual(rs.norm(decimal.Decimal("117849013287794568")), rs.norm(117849013287794568))
        self.assertEqual(rs.norm(decimal.Decimal("99999999999.999999")), rs.norm(99999999999.999999))
        self.assertEqual(rs.norm("2020-01-02 03:04:05.000000"), rs.norm((2020, 1, 2, 3, 4, 5, 0)))

    def test_decimals_compare_exactly_beyond_a_doubles_digits(self):
        cases = [("12345678901234567890.12", "12345678901234567890.123456", -1),
                 ("-1.50", -1.5, 0), (0.1, "0.10000000", 0), ("2", 1, 1), (None, "1", None)]
        for a, b, want in cases:
            self.assertEqual(rs.exact_compare(a, b), want, (a, b))


class Generator(unittest.TestCase):
    pools = {("Accounts", "headcount_c"): [1, 2147483647], ("Accounts", "name"): ["O'Brien"]}

    def test_a_seed_gives_the_same_query_and_both_dialects_the_same_parameters(self):
        switches = rs.DEFAULT_SWITCHES
        for seed in range(1500):
            first = qg.new_generator(seed, self.pools, switches).select().render()
            second = qg.new_generator(seed, self.pools, switches).select().render()
            self.assertEqual(first, second)
            driver, lite, params = first
            self.assertEqual(driver.count("?"), len(params), driver)
            self.assertNotIn("?", lite.replace("'?'", ""), lite)
            self.assertNotIn("{d ", lite)
            self.assertNotIn(" ALL (SELECT", lite)
            for op in "+-*":
                self.assertNotIn("? %s ?" % op, driver)  # neither side would give the other a type

    def test_a_union_column_of_a_double_and_an_integer_is_real_on_sqlites_side(self):
        def member(item, module):
            q = qg.Select()
            q.items, q.tables = [item], [(module, "t0")]
            return q
        dbl = qg.Op("num", "CAST({} AS DOUBLE)", "CAST({} AS REAL)", [qg.Col("t0", "duration_hours", "int")])
        q = member(dbl, "Calls")
        q.union = ("UNION ALL", member(qg.Col("t0", "market_cap_c", "bigint"), "Accounts"))
        driver, lite, _ = q.render()
        self.assertIn("SELECT t0.market_cap_c FROM", driver)
        self.assertIn("CAST(t0.market_cap_c AS REAL)", lite)
        # A literal with an exponent is a DOUBLE, and so is what it makes.
        for item in (qg.Lit("num", 1e-10), qg.Op("num", "ABS({})", "abs({})", [qg.Lit("num", 2.5e-05)]),
                     qg.Op("num", "({} * {})", "({} * {})", [qg.Col("t0", "user_hash", "int"), qg.Lit("num", 1e-10)])):
            q = member(item, "Users")
            q.union = ("UNION ALL", member(qg.Col("t0", "market_cap_c", "bigint"), "Accounts"))
            self.assertIn("CAST(t0.market_cap_c AS REAL)", q.render()[1])
        # One with a point is exact (a NUMERIC), and so is what it makes with an integer.
        for item in (qg.Lit("num", 0.1), qg.Op("num", "ABS({})", "abs({})", [qg.Lit("num", 0.5)]),
                     qg.Op("num", "({} * {})", "({} * {})", [qg.Col("t0", "user_hash", "int"), qg.Lit("num", 0.5)])):
            q = member(item, "Users")
            q.union = ("UNION ALL", member(qg.Col("t0", "market_cap_c", "bigint"), "Accounts"))
            self.assertNotIn("REAL", q.render()[1])
        q = member(qg.Op("num", "ABS({})", "abs({})", [qg.Lit("num", 0)]), "Users")  # ABS keeps INTEGER
        q.union = ("UNION ALL", member(qg.Col("t0", "market_cap_c", "bigint"), "Accounts"))
        self.assertNotIn("REAL", q.render()[1])
        q = member(qg.Lit("num", 3.14159265358979), "Users")  # a NUMERIC literal
        q.union = ("UNION ALL", member(qg.Col("t0", "market_cap_c", "bigint"), "Accounts"))
        self.assertNotIn("REAL", q.render()[1])
        q = member(qg.Op("num", "({} + {})", "({} + {})", [qg.Col("t0", "user_hash", "int"), qg.Lit("num", 5)]),
                   "Users")
        q.union = ("UNION ALL", member(qg.Col("t0", "market_cap_c", "bigint"), "Accounts"))
        self.assertNotIn("REAL", q.render()[1])

    def test_decimal_sums_are_exact_on_sqlites_side(self):
        db = sqlite3.connect(":memory:")
        db.create_aggregate("dsum", 1, rs.ExactSum)
        db.create_aggregate("davg", 1, rs.ExactAvg)
        db.execute("CREATE TABLE t (x TEXT)")
        db.executemany("INSERT INTO t VALUES (?)", [("12345678901234567890.12345678",), ("-12345678901234567890",),
                                                     ("0.00000001",), (None,), ("",)])
        self.assertEqual(db.execute("SELECT dsum(x), davg(x) FROM t").fetchone(),
                         (0.12345679, 0.12345679 / 3))
        db.execute("DELETE FROM t")
        db.executemany("INSERT INTO t VALUES (?)", [("9007199254740993",), ("1",)])
        self.assertEqual(db.execute("SELECT dsum(x) FROM t").fetchone(), (9007199254740994,))
        self.assertEqual(db.execute("SELECT dsum(x) FROM t WHERE 0").fetchone(), (None,))

    def test_decimal_columns_compare_exactly_on_sqlites_side(self):
        amount = qg.Col("t0", "amount", "decimal")
        driver, lite = qg.compare("<", amount, qg.Lit("num", 0.5)).both(qg.Ctx())
        self.assertEqual(driver, "t0.amount < (0.5)")
        self.assertEqual(lite, "dcmp(t0.amount__exact, '0.5') < 0")
        driver, lite = qg.compare("=", qg.Col("t0", "score_c", "double"), qg.Lit("num", 1)).both(qg.Ctx())
        self.assertEqual(driver, lite)
        # A decimal past a double's digits is compared whole, whatever the column it meets; a long
        # literal the driver reads as NUMERIC too; a parameter beside a double column is a double.
        big = decimal.Decimal("12345678901234567890.12345678")
        driver, lite = qg.compare("<", qg.Col("t0", "headcount_c", "int"), qg.Lit("num", big)).both(qg.Ctx())
        self.assertEqual(driver, "t0.headcount_c < (12345678901234567890.12345678)")
        self.assertEqual(lite, "dcmp(t0.headcount_c, '12345678901234567890.12345678') < 0")
        driver, lite = qg.compare("=", qg.Col("t0", "score_c", "double"),
                                  qg.Lit("num", 3.141592653589793)).both(qg.Ctx())
        self.assertEqual(lite, "dcmp(t0.score_c, '3.141592653589793') = 0")
        ctx = qg.Ctx()
        driver, lite = qg.compare("=", qg.Col("t0", "score_c", "double"),
                                  qg.Lit("num", big, param=True, ctype="char")).both(ctx)
        self.assertEqual((driver, lite), ("t0.score_c = ?", "t0.score_c = (12345678901234567890.12345678)"))
        self.assertEqual(ctx.params, [oc.Bound(big, "char")])
        # IN and BETWEEN over a decimal column, wherever the generator writes them
        seen = 0
        for seed in range(400):
            driver, lite, _ = qg.new_generator(seed, self.pools, rs.DEFAULT_SWITCHES).select().render()
            for column in ("amount", "credit_limit_c", "hours_to_first_response"):
                for form in (" IN (", " BETWEEN "):
                    if "." + column + form in driver or "." + column + " NOT" + form in driver:
                        seen += 1
                        self.assertIn(column + "__exact", lite)
        self.assertGreater(seen, 0)

    def test_date_arithmetic_means_the_same_on_sqlites_side(self):
        # What the driver makes of each form (a time of day wraps within the day), against
        # what SQLite makes of its translation.
        import datetime as dt
        db = sqlite3.connect(":memory:")
        gen = qg.new_generator(1, {}, rs.DEFAULT_SWITCHES - {"params"})
        day, hour, minute, second = (dt.timedelta(days=1), dt.timedelta(hours=1), dt.timedelta(minutes=1),
                                     dt.timedelta(seconds=1))
        units = {"({1} + {0})": {"date": day, "datetime": day, "time": second},
                 "({1} - {0})": {"date": -day, "datetime": -day, "time": -second},
                 "{{fn TIMESTAMPADD(SQL_TSI_DAY, {0}, {1})}}": {"date": day, "datetime": day},
                 "{{fn TIMESTAMPADD(SQL_TSI_WEEK, {0}, {1})}}": {"date": 7 * day},
                 "{{fn TIMESTAMPADD(SQL_TSI_HOUR, {0}, {1})}}": {"datetime": hour},
                 "{{fn TIMESTAMPADD(SQL_TSI_MINUTE, {0}, {1})}}": {"time": minute}}
        start = dt.datetime(2000, 2, 28, 23, 59, 50)
        formats = {"date": "%Y-%m-%d", "datetime": "%Y-%m-%d %H:%M:%S", "time": "%H:%M:%S"}
        seen = set()
        for seed in range(200):
            gen.rng.seed(seed)
            for kind in ("date", "datetime", "time"):
                e = gen.date_expr([("Calls" if kind == "datetime" else "Accounts", "t0")], kind)
                n = e.args[0].value
                value = start.strftime(formats[kind])
                want = (start + n * units[e.driver][kind]).strftime(formats[kind])
                lite = e.lite.format("(%d)" % n, qg.quote(value))
                self.assertEqual(db.execute("SELECT " + lite).fetchone()[0], want, lite)
                seen.add((kind, e.driver))
        self.assertEqual(len(seen), 11)  # every form of each kind

    def test_parameters_are_bound_as_the_c_type_asked_for(self):
        cases = [(oc.Bound(5, "slong"), oc.SQL_C_SLONG, oc.SQL_INTEGER, 0, 0),
                 (oc.Bound(2 ** 40, "sbigint"), oc.SQL_C_SBIGINT, oc.SQL_BIGINT, 0, 0),
                 (oc.Bound(decimal.Decimal("-12.500"), "numeric"), oc.SQL_C_CHAR, oc.SQL_NUMERIC, 5, 3),
                 (oc.Bound("Straße", "wchar"), oc.SQL_C_WCHAR, oc.SQL_WVARCHAR, 6, 12),
                 (oc.Bound("2000-02-29", "timestamp"), oc.SQL_C_TYPE_TIMESTAMP, oc.SQL_TYPE_TIMESTAMP, 0, 0),
                 (oc.Bound(None, "date"), oc.SQL_C_TYPE_DATE, oc.SQL_TYPE_DATE, 0, oc.SQL_NULL_DATA),
                 (oc.Bound(4.5, "float"), oc.SQL_C_FLOAT, oc.SQL_REAL, 0, 0)]
        for b, ctype, stype, size_or_digits, indicator in cases:
            buf, c, s_, size, digits, ind = oc.bound_buffer(b)
            self.assertEqual((c, s_), (ctype, stype), b)
            if b.ctype == "numeric":
                self.assertEqual((size, digits), (size_or_digits, 3), b)
            if b.ctype == "wchar":
                self.assertEqual((size, ind), (size_or_digits, indicator), b)
            if b.ctype == "timestamp":
                self.assertEqual((buf.year, buf.month, buf.day, buf.hour), (2000, 2, 29, 0))
            if b.ctype == "float":
                self.assertEqual(buf.value, 4.5)
            if b.value is None:
                self.assertEqual(ind, oc.SQL_NULL_DATA)

    def test_joins_written_in_where_carry_their_conditions(self):
        seen = 0
        for seed in range(300):
            q = qg.new_generator(seed, self.pools, rs.DEFAULT_SWITCHES).select()
            if not q.comma:
                continue
            driver, lite, params = q.render()
            self.assertNotIn(" JOIN ", driver.split(" WHERE ")[0].split(" FROM ")[1])
            self.assertIn(" WHERE ", driver)
            self.assertEqual(driver.count("?"), len(params))
            seen += 1
        self.assertGreater(seen, 10)

    def test_reduction_keeps_what_the_failure_needs(self):
        # A planted fault: any query naming headcount_c "fails".
        def attempt(q, p, check):
            return rs.Failure("rows", "planted") if "headcount_c" in q.render()[0] else None

        reduced = 0
        for seed in range(600):
            q = qg.new_generator(seed, self.pools, rs.DEFAULT_SWITCHES).select()
            if "headcount_c" not in q.render()[0]:
                continue
            small, _, failure = rs.reduce_failure(q, None, rs.Failure("rows", "planted"), attempt)
            text = small.render()[0]
            self.assertIn("headcount_c", text)
            self.assertEqual(failure.check, "rows")
            self.assertLessEqual(len(text), len(q.render()[0]))
            self.assertNotIn(" ORDER BY ", text)
            for smaller in qg.shrink_select(small):  # a local minimum
                self.assertNotIn("headcount_c", smaller.render()[0])
            reduced += 1
        self.assertGreater(reduced, 10)


class ChangeSearch(unittest.TestCase):
    def test_decimals_compare_by_value_and_volatile_columns_not_at_all(self):
        import change_search as cs
        self.assertEqual(cs.dnorm("12.500000"), "12.5")
        self.assertEqual(cs.dnorm("-0.000000"), "0")
        cols = [f.name for f in cs.stored_columns("Accounts")]
        row = [None] * len(cols)
        row[cols.index("id")] = "a"
        changed = list(row)
        changed[cols.index("date_modified")] = "2024-01-01 00:00:00"
        self.assertEqual(cs.differences("Accounts", {"a": tuple(changed)}, {"a": tuple(row)}), [])
        changed[cols.index("credit_limit_c")] = "1.50000000"
        row[cols.index("credit_limit_c")] = "1.5"
        self.assertEqual(cs.differences("Accounts", {"a": tuple(changed)}, {"a": tuple(row)}), [])
        changed[cols.index("headcount_c")] = 7
        self.assertEqual(len(cs.differences("Accounts", {"a": tuple(changed)}, {"a": tuple(row)})), 1)
        self.assertEqual(len(cs.differences("Accounts", {}, {"a": tuple(row)})), 1)

    def test_values_fit_their_columns_unless_made_not_to(self):
        import change_search as cs
        import sugar_schema as S
        fields = S.field_map("tvx_Specimens")
        for unfit in (False, True):
            gen = cs.Generator(5, None, unfit=unfit)
            made_unfit = 0
            for _ in range(400):
                for name in ("name", "grade", "shelf", "kind"):
                    v = gen.value(fields[name])
                    made_unfit += not v.fits
                    if v.fits and isinstance(v.stored, str):
                        self.assertLessEqual(len(v.stored), fields[name].max_len or cs.DESCRIBED_TEXT)
                    if v.fits and isinstance(v.stored, int):
                        lo, hi = cs.INT_RANGES[fields[name].type]
                        self.assertTrue(lo <= v.stored <= hi, (name, v.stored))
            self.assertEqual(made_unfit > 0, unfit)

    def test_trimmed_texts_are_stored_trimmed(self):
        # The server trims name and varchar texts on save; a longer text
        # field (description) keeps its blanks.
        import change_search as cs
        import sugar_schema as S
        fields = S.field_map("Accounts")
        gen = cs.Generator(11, None, unfit=False)
        trimmed = kept = 0
        for _ in range(600):
            for name in ("name", "description"):
                v = gen.value(fields[name])
                if v.stored is None or v.bound.value.strip() == v.bound.value:
                    continue
                if name == "name":
                    self.assertEqual(v.stored, v.bound.value.strip(" \t\n\r\x00\x0b"))
                    trimmed += 1
                else:
                    self.assertEqual(v.stored, v.bound.value)
                    kept += 1
        self.assertGreater(trimmed, 0)
        self.assertGreater(kept, 0)

    def test_numbers_are_taken_rounded_or_refused_as_their_column_and_form_say(self):
        import change_search as cs
        import sugar_schema as S
        D = decimal.Decimal
        acc, spec = S.field_map("Accounts"), S.field_map("tvx_Specimens")
        ratio, credit, currency, lot = spec["ratio"], acc["credit_limit_c"], spec["value_estimate"], spec["lot_number"]
        self.assertEqual([cs.scale_of(f) for f in (lot, currency, credit, ratio)], [0, 6, 8, 12])
        # Parameters carry every digit or are refused; zeros past the scale are no digits.
        self.assertEqual(cs.as_parameter(ratio, D("1046652.555657157531")), ("1046652.555657157531", True, None))
        self.assertEqual(cs.as_parameter(currency, D("0.00000001")), (None, False, {"22001"}))
        self.assertEqual(cs.as_parameter(currency, D("1.5000000000")), ("1.5", True, None))
        self.assertEqual(cs.as_parameter(lot, D("2.5")), (None, False, {"22001"}))
        self.assertFalse(cs.as_parameter(lot, D("1" + "0" * 18))[1])  # 19 digits in DECIMAL(18,0)
        # Literals and expressions are rounded once, half away from zero.
        self.assertEqual(cs.as_literal(currency, D("0.0000005"))[0], "0.000001")
        self.assertEqual(cs.as_literal(currency, D("-0.0000005"))[0], "-0.000001")
        self.assertEqual(cs.as_literal(lot, D("-2.5"))[0], "-3")
        self.assertEqual(cs.as_literal(credit, cs.arith("4503599627370495.50", "+", "0.25"))[0],
                         "4503599627370495.75")
        # Integers: a fraction as a parameter is 22001, as a literal rounded.
        head, grade, mass = acc["headcount_c"], spec["grade"], spec["mass_ulong"]
        for x in ("4.5", "-5.7"):
            self.assertEqual(cs.as_parameter(head, D(x))[2], {"22001"})
        self.assertEqual(cs.as_parameter(grade, D("126.5"))[2], {"22001"})
        self.assertEqual(cs.as_parameter(grade, D("127.5"))[2], {"22001", "22003"})
        self.assertEqual(cs.as_parameter(mass, D("-0.5"))[2], {"22001", "22003"})
        self.assertEqual(cs.as_parameter(head, D("42.0")), (42, True, None))
        self.assertEqual([cs.as_literal(head, D(x))[0] for x in ("4.5", "-5.7", "0.4", "-2.5")], [5, -6, 0, -3])
        self.assertEqual(cs.as_literal(grade, D("127.5")), (128, False, None))
        self.assertEqual(cs.as_literal(mass, D("-0.4")), (0, True, None))
        # Flags: ODBC's SQL_BIT table for parameters, any number but 0 true for literals.
        flag = acc["verified_c"]
        for x, refuse in (("0", None), ("1.0", None), ("0.5", {"22001"}), ("1.999", {"22001"}),
                          ("-0.5", {"22003"}), ("2", {"22003"})):
            self.assertEqual(cs.as_parameter(flag, D(x))[2], refuse, x)
        self.assertEqual([cs.as_literal(flag, D(x))[0] for x in ("-0.5", "0.5", "0.0", "2")], [1, 1, 0, 1])

    def test_doubles_are_bound_only_where_their_value_and_text_agree(self):
        import change_search as cs
        import sugar_schema as S
        D = decimal.Decimal
        currency, head = S.field_map("tvx_Specimens")["value_estimate"], S.field_map("Accounts")["headcount_c"]
        self.assertNotIn("double", cs.ctypes_for(currency, D("0.1")))  # 0.1000000000000000055... past scale 6
        self.assertIn("double", cs.ctypes_for(currency, D("0.1234567")))  # past it either way
        self.assertIn("float", cs.ctypes_for(currency, D("0.5")))
        self.assertIn("double", cs.ctypes_for(head, D("-5.7")))  # a fraction either way
        self.assertNotIn("sbigint", cs.ctypes_for(head, D("4.5")))
        self.assertIn("slong", cs.ctypes_for(head, D("-7.000")))
        self.assertEqual(cs.bound_value(D("-5.7"), "double"), D(-5.7))

    def test_the_generator_writes_every_kind_of_value_unless_turned_off(self):
        import change_search as cs
        import sugar_schema as S

        class Rows:
            def rows(self, module):
                cols = cs.stored_columns(module)
                return {i: tuple(i if c.name == "id" else None for c in cols) for i in "abcdefgh"}

            def matching(self, module, cond):
                return ["a", "b", "c"]

        def seen(switches):
            gen = cs.Generator(7, Rows(), switches=switches)
            kinds = set()
            for _ in range(1500):
                st = gen.statement()
                if st.get("fault"):
                    kinds.add("fault " + st["kind"])
                    self.assertIn(st["fault"]["id"], {i for ids in st.get("ids", [("a", "b", "c")]) for i in ids})
                if st["kind"] == "update_array" and len(st["ids"][0]) == 2:
                    kinds.add("pairs")
                    self.assertEqual(st["sql"].count("?"), len(st["names"]) + 2)
                params = cs.parameters(st)
                markers = re.sub(r"'(?:[^']|'')*'", "", st["sql"]).count("?")
                self.assertEqual(markers, len(params[0]) if st["kind"].endswith("_array") else len(params))
                for s in st["sets"]:
                    for name, v in zip(st["names"], s):
                        f = S.field_map(st["module"])[name]
                        self.assertTrue(v.literal is not None or v.bound is not None)
                        if v.refuse:
                            self.assertIsNone(v.literal)  # only parameters must be refused
                            self.assertFalse(v.fits)
                        text = v.bound.value if v.bound is not None else None
                        if isinstance(text, str) and "\x00" in text:
                            kinds.add("nul")
                            self.assertIsNone(v.literal)
                        if name in cs.SERVER_FILLED and v.stored == cs.CREATOR:
                            kinds.add("filled")
                        if v.mirror:
                            kinds.add("column arithmetic")
                            self.assertEqual(st["kind"], "update_key" if "id =" in st["sql"] else st["kind"])
                            self.assertIn("dexpr(", v.mirror)
                        elif v.bound is None and v.literal.startswith("("):
                            kinds.add("arithmetic")
                        if f.storage == S.REAL and isinstance(v.stored, float) and 0 < abs(v.stored) < 2.3e-308:
                            kinds.add("subnormal")
                        if f.storage == S.REAL and v.stored in (1.7976931348623157e308, -1.7976931348623157e308):
                            kinds.add("largest")
                        if f.storage in (S.INT, S.BOOL) and v.bound is not None and v.bound.value is not None \
                                and v.bound.ctype not in ("slong", "sbigint") \
                                and decimal.Decimal(str(v.bound.value)) % 1:
                            kinds.add("fraction " + f.storage + " " + v.bound.ctype)
                        if f.storage in (S.INT, S.BOOL) and v.literal and v.bound is None and "." in v.literal:
                            kinds.add("fraction literal " + f.storage)
                        if f.storage == S.DEC and v.literal and v.bound is None and not v.literal.startswith("("):
                            kinds.add("rounded literal %d" % cs.scale_of(f))
                        if f.storage == S.DEC and isinstance(v.stored, str) and v.fits:
                            digits = len(v.stored.lstrip("-").replace(".", "").lstrip("0"))
                            places = len(v.stored.partition(".")[2])
                            if digits >= 16 and places == cs.scale_of(f):
                                kinds.add("long at scale %d" % cs.scale_of(f))
                        if f.storage == S.DEC and v.refuse:
                            kinds.add("past scale %d" % cs.scale_of(f))
            return kinds

        kinds = seen(None)
        wanted = {"nul", "filled", "column arithmetic", "arithmetic", "subnormal", "largest", "pairs",
                  "fault update_where", "fault delete", "fault update_array"}
        wanted |= {"fraction %s %s" % (k, c) for k in (S.INT, S.BOOL) for c in ("double", "char", "wchar", "numeric")}
        wanted |= {"fraction literal " + k for k in (S.INT, S.BOOL)}
        for scale in (0, 6, 8, 12):
            wanted |= {"rounded literal %d" % scale, "long at scale %d" % scale, "past scale %d" % scale}
        self.assertEqual(wanted - kinds, set())
        # The decimals of scale 0 take the plain values' fractions rounded or refused, and a plain
        # value has 20 digits at scale 6; nothing else comes without the switches.
        plain = {"rounded literal %d" % scale for scale in (0, 6, 8, 12)} | {"past scale 0", "long at scale 6"}
        self.assertEqual(seen(set()) & (wanted - plain), set())

    def test_set_arithmetic_is_exact_on_the_mirrors_side(self):
        import change_search as cs
        db = sqlite3.connect(":memory:")
        db.create_function("dexpr", 5, cs.dexpr)
        cases = [("'dec', 8, '4503599627370495.50', '+', '0.25'", "4503599627370495.75"),
                 ("'dec', 6, '4503599626463264.5', '+', '0.25'", "4503599626463264.75"),
                 ("'dec', 12, '2305235.916589165865', '*', '2'", "4610471.83317833173"),
                 ("'dec', 6, '1046652.555657157531', '*', '0.5'", "523326.277829"),
                 ("'dec', 0, '-2', '-', '0.5'", "-3"),
                 ("'int', 0, 7, '*', '0.5'", 4), ("'int', 0, -5, '-', '0.5'", -6),
                 ("'bool', 0, '0.5', '-', '0.5'", 0), ("'bool', 0, '0', '-', '0.5'", 1),
                 ("'dec', 8, NULL, '+', '0.25'", None), ("'dec', 8, '', '+', '0.25'", None)]
        for args, want in cases:
            self.assertEqual(db.execute("SELECT dexpr(%s)" % args).fetchone()[0], want, args)

    def test_a_fault_splits_the_rows_sent_at_the_failing_record(self):
        import change_search as cs

        class Log:
            def requests(self):
                return [{"method": "GET", "path": "/rest/v11_4/Accounts/filter"},
                        {"method": "PUT", "path": "/rest/v11_4/Accounts/a"},
                        {"method": "PUT", "path": "/rest/v11_4/Contacts/x"},
                        {"method": "PUT", "path": "/rest/v11_4/Accounts/b"},
                        {"method": "PUT", "path": "/rest/v11_4/Accounts/c"}]

        sent = cs.sent_changes(Log(), "Accounts")
        self.assertEqual(sent, ["a", "b", "c"])
        self.assertEqual(cs.split_at_fault(sent, "b"), (["a"], ["c"]))
        self.assertEqual(cs.split_at_fault(sent, "a"), ([], ["b", "c"]))
        self.assertEqual(cs.split_at_fault(sent, "c", ("c", "d")), ([], []))
        self.assertIsNone(cs.split_at_fault(sent, "d"))
        sql, params = cs.mirror_update("Accounts", ["name", "credit_limit_c"],
                                       [cs.Value("'x'", None, "x"), cs.Value("(credit_limit_c + 1)", None, None,
                                                                            mirror="dexpr('dec', 8, x, '+', '1')")],
                                       "id IN ('a', 'b')", ["a"])
        self.assertEqual(sql, 'UPDATE "Accounts" SET "name" = ?, "credit_limit_c" = dexpr(\'dec\', 8, x, \'+\', '
                              '\'1\') WHERE (id IN (\'a\', \'b\')) AND id IN (?)')
        self.assertEqual(params, ["x", "a"])

    def test_a_failing_change_is_reduced_to_what_the_failure_needs(self):
        import change_search as cs

        class Rows:
            def __init__(self, path=None):
                self.db = self

            def close(self):
                pass

            def rows(self, module):
                cols = cs.stored_columns(module)
                return {i: tuple(i if c.name == "id" else None for c in cols) for i in ("a", "b", "c", "d")}

            def matching(self, module, cond):
                return ["a", "b", "c"]

        planted = {"score_c", "ratio"}

        def run_statement(conn, mirror, st, sugar=None):  # a planted fault: writing score_c or ratio
            if planted & set(st.get("names", [])):
                raise cs.Failure("rows", "planted")
            return "ok"

        saved = cs.Mirror, cs.run_statement
        cs.Mirror, cs.run_statement = Rows, run_statement
        try:
            gen = cs.Generator(3, Rows())
            reduced = 0
            for _ in range(300):
                st = gen.statement()
                names = st.get("names", [])
                if not planted & set(names) or len(names) < 2:
                    continue
                small, failure = cs.reduce_change(None, None, st, cs.Failure("rows", "planted"))
                self.assertEqual(failure.check, "rows")
                self.assertEqual(len(small["names"]), 1, small["sql"])
                self.assertIn(small["names"][0], planted)
                self.assertIn(small["names"][0], small["sql"])
                v = small["sets"][0][0]
                markers = v.is_param(small["params"]) + len(small.get("ids", [()])[0])
                self.assertEqual(small["sql"].count("?"), markers)
                if v.bound is not None and v.literal is not None:  # parameters become literals
                    self.assertFalse(small["params"] and small["kind"] in ("insert", "update_key", "update_where"))
                if st["kind"].endswith("_array"):
                    self.assertEqual(len(small["sets"]), 1)
                    self.assertEqual(len(small.get("ids", [None])), 1)
                reduced += 1
            self.assertGreater(reduced, 10)
        finally:
            cs.Mirror, cs.run_statement = saved


if __name__ == "__main__":
    unittest.main()
