"""scripts/check_links.py over fabricated `nm -A -C` listings: it flags a call
against the layer order, lets a declared seam pass, fails on a seam no longer
used, and ignores what is no call between the driver's folders."""
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check_links.py")

# An engine object calls the statement layer twice, the frame calls the
# engine, a link calls the http client (allowed), support defines a weak
# inline function the frame also carries, and everyone calls the C library.
LISTING = """\
o/engine/run.cpp.o:0000000000000000 T run_query(STMT*)
o/engine/run.cpp.o:                 U fetch_positioned(STMT*, int, long)
o/engine/run.cpp.o:                 U RSCreate(STMT*, void*, int)
o/engine/run.cpp.o:                 U memcpy
o/engine/run.cpp.o:                 U list_append(LIST*, void*)
o/stmt/execute.cpp.o:0000000000000010 T fetch_positioned(STMT*, int, long)
o/stmt/execute.cpp.o:                 U run_query(STMT*)
o/stmt/recordset.cpp.o:0000000000000020 T RSCreate(STMT*, void*, int)
o/stmt/recordset.cpp.o:0000000000000030 t local_helper(RECORDSET*)
o/frame/handles.cpp.o:0000000000000000 T init_stmt(STMT*, DBC*)
o/frame/handles.cpp.o:                 U run_query(STMT*)
o/frame/handles.cpp.o:0000000000000000 W inline_helper(int)
o/frame/handles.cpp.o:                 U inline_helper(int)
o/support/list.cpp.o:0000000000000040 T list_append(LIST*, void*)
o/support/list.cpp.o:0000000000000000 W inline_helper(int)
o/support/list.cpp.o:                 U write
o/crm/vek_connect.cpp.o:                 U sugar_request_post(CONN*, char const*)
o/crm/vek_connect.cpp.o:0000000000000000 D vek_link_ops
o/http/request.cpp.o:0000000000000000 T sugar_request_post(CONN*, char const*)
o/http/request.cpp.o:0000000000000100 T format_text[abi:cxx11](char const*)
o/dal/dal_connect.cpp.o:                 U vek_link_ops
"""


class CheckLinks(unittest.TestCase):
    def run_check(self, seams, listing=LISTING):
        with tempfile.TemporaryDirectory() as tmp:
            listing_path = os.path.join(tmp, "listing")
            seams_path = os.path.join(tmp, "seams")
            with open(listing_path, "w") as f:
                f.write(listing)
            with open(seams_path, "w") as f:
                f.write(textwrap.dedent(seams))
            r = subprocess.run([sys.executable, SCRIPT, "--listing", listing_path, "--seams", seams_path],
                               capture_output=True, text=True)
            return r.returncode, r.stdout.replace(seams_path, "SEAMS"), r.stderr

    def test_calls_against_the_order_are_named_with_their_callers(self):
        rc, out, err = self.run_check("")
        self.assertEqual(rc, 1)
        self.assertEqual(out.splitlines(), [
            "dal calls crm: vek_link_ops (from dal_connect.cpp.o)",
            "engine calls stmt: RSCreate (from run.cpp.o)",
            "engine calls stmt: fetch_positioned (from run.cpp.o)",
            "frame calls engine: run_query (from handles.cpp.o)",
        ])
        self.assertIn("link check failed", err)

    def test_declared_seams_pass(self):
        rc, out, _ = self.run_check("""\
            # the statement layer's seam
            engine stmt fetch_positioned  # a child statement's rows
            engine stmt RSCreate
            frame engine run_query
            dal crm vek_link_ops
            """)
        self.assertEqual((rc, out), (0, ""))

    def test_an_undeclared_call_fails_beside_declared_ones(self):
        rc, out, _ = self.run_check("""\
            engine stmt fetch_positioned
            frame engine run_query
            dal crm vek_link_ops
            """)
        self.assertEqual(rc, 1)
        self.assertEqual(out.splitlines(), ["engine calls stmt: RSCreate (from run.cpp.o)"])

    def test_a_seam_no_longer_used_fails(self):
        rc, out, _ = self.run_check("""\
            engine stmt fetch_positioned
            engine stmt RSCreate
            frame engine run_query
            dal crm vek_link_ops
            frame stmt release_exec
            """)
        self.assertEqual(rc, 1)
        self.assertEqual(out.splitlines(), ["SEAMS:5: seam frame -> stmt release_exec is no longer used: remove it"])

    def test_a_seam_is_for_one_direction_and_one_symbol(self):
        # Declaring the call from stmt does not let the engine make it.
        listing = ("o/engine/a.cpp.o:                 U f(int)\n"
                   "o/stmt/b.cpp.o:0000000000000000 T f(int)\n")
        rc, out, _ = self.run_check("stmt engine f\n", listing)
        self.assertEqual(rc, 1)
        self.assertIn("engine calls stmt: f (from a.cpp.o)", out)
        self.assertIn("seam stmt -> engine f is no longer used", out)

    def test_a_folder_outside_the_order_fails(self):
        listing = ("o/extra/n.cpp.o:                 U list_append(LIST*, void*)\n"
                   "o/support/list.cpp.o:0000000000000040 T list_append(LIST*, void*)\n")
        rc, out, _ = self.run_check("", listing)
        self.assertEqual(rc, 1)
        self.assertIn("extra calls support", out)

    def test_a_malformed_seam_is_refused(self):
        rc, _, err = self.run_check("engine stmt\n")
        self.assertEqual(rc, 1)
        self.assertIn("not `from-folder to-folder symbol`", err)

    def test_figures(self):
        with tempfile.TemporaryDirectory() as tmp:
            listing_path = os.path.join(tmp, "listing")
            os.makedirs(os.path.join(tmp, "src", "frame"))
            with open(os.path.join(tmp, "src", "frame", "handles.h"), "w") as f:
                f.write("struct STMT {\n    int32_t kind;  // tag\n    // a comment; not a field\n"
                        "    DBC* dbc;\n    int (*hook)(STMT*);\n};\n")
            with open(listing_path, "w") as f:
                f.write(LISTING)
            r = subprocess.run([sys.executable, SCRIPT, "--figures", "--listing", listing_path,
                                "--src", os.path.join(tmp, "src")], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        # engine/run.o and stmt/execute.o call each other; nothing else is a cycle.
        self.assertIn("largest set of objects that all reach one another: 2\n", r.stdout)
        self.assertIn("STMT fields: 3\n", r.stdout)
        self.assertIn("engine functions: 1, taking a STMT*: 1\n", r.stdout)
        self.assertIn("  engine -> stmt: 2  (RSCreate fetch_positioned)\n", r.stdout)


if __name__ == "__main__":
    unittest.main()
