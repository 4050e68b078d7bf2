"""The loopback control endpoint through which tests steer the server.

  GET    /ping                 {"ok": true}
  GET    /log?since=N          {"requests": [...]}   (what the server and proxy received)
  DELETE /log
  GET    /faults               {"faults": [...]}
  POST   /faults               {"mode": ..., "path"?, "method"?, "times"?, ...} -> {"id": n}
  DELETE /faults
  GET    /config               the switches
  POST   /config               {"switch": value, ...}
  POST   /tokens/expire        {"refresh": bool}: every access (and refresh) token stops working
                               {"lapse": true}: every access token runs out instead (401 "has expired")
  GET    /info                 ports, database, seed and scale
  POST   /shutdown
"""

import json
import urllib.parse

from sugar_http import Reply


class Control:
    def __init__(self, server_state):
        self.s = server_state

    def __call__(self, req):
        try:
            body = json.loads(req.body.decode("utf-8")) if req.body.strip() else {}
        except ValueError:
            return Reply.json({"error": "body is not JSON"}, 400)
        path, m = req.path.rstrip("/") or "/", req.method
        st = self.s
        if path == "/ping":
            return Reply.json({"ok": True})
        if path == "/log":
            if m == "DELETE":
                st.log.clear()
                return Reply.json({"ok": True})
            q = dict(urllib.parse.parse_qsl(req.query))
            return Reply.json({"requests": st.log.since(int(q.get("since", 0)))})
        if path == "/faults":
            if m == "DELETE":
                st.faults.clear()
                return Reply.json({"ok": True})
            if m == "POST":
                items = body if isinstance(body, list) else [body]
                try:
                    ids = [st.faults.add(f) for f in items]
                except ValueError as e:
                    return Reply.json({"error": str(e)}, 400)
                return Reply.json({"id": ids[0] if len(ids) == 1 else ids})
            return Reply.json({"faults": st.faults.list()})
        if path == "/config":
            if m == "POST":
                try:
                    st.config.update(body)
                except KeyError as e:
                    return Reply.json({"error": "unknown switch %s" % e}, 400)
            return Reply.json(st.config.snapshot())
        if path == "/tokens/expire" and m == "POST":
            if isinstance(body, dict) and body.get("lapse"):
                st.api.tokens.lapse_all()
            else:
                st.api.tokens.expire_all(bool(body.get("refresh")) if isinstance(body, dict) else False)
            return Reply.json({"ok": True})
        if path == "/info":
            return Reply.json(st.info())
        if path == "/shutdown" and m == "POST":
            st.request_shutdown()
            return Reply.json({"ok": True})
        return Reply.json({"error": "no such control request"}, 404)
