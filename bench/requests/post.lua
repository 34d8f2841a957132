-- wrk: every request a POST with the page's empty object, as the page sends it.
wrk.method = "POST"
wrk.body = "{}"
wrk.headers["Content-Type"] = "application/json"
