// Small client of the integration server's REST interface, used by the
// generated proxy (serverfunctions.js). It keeps the session identifier
// that the server sends in the Pragma header and sends it back, so calls
// from one page share one server session.
(function (global) {
  "use strict";

  var SESSION_KEY = "dssession=";
  var EXPIRES_KEY = "dssessionexpires=";

  // "dssession=ID,dssessionexpires=MS" -> {id, expiresMs}; null when absent.
  function parsePragma(value) {
    if (!value) return null;
    var out = { id: null, expiresMs: null };
    value.split(",").forEach(function (part) {
      part = part.trim();
      if (part.indexOf(SESSION_KEY) === 0) out.id = part.substring(SESSION_KEY.length);
      else if (part.indexOf(EXPIRES_KEY) === 0) out.expiresMs = Number(part.substring(EXPIRES_KEY.length));
    });
    return out.id ? out : null;
  }

  function segment(value) {
    if (value === null || value === undefined) return "null";
    if (typeof value === "object") value = JSON.stringify(value);
    return encodeURIComponent(String(value));
  }

  function DSRestConnection(options) {
    options = options || {};
    this.baseUrl = options.baseUrl || "";
    this.context = options.context || "/datasnap/rest/";
    this.sessionId = options.sessionId || null;
    this.sessionExpiresMs = null;
    this.fetch = options.fetch || (global.fetch ? global.fetch.bind(global) : null);
  }

  DSRestConnection.parsePragma = parsePragma;

  DSRestConnection.prototype.url = function (className, methodName, pathArgs) {
    var url = this.baseUrl + this.context + encodeURIComponent(className) + "/" + encodeURIComponent(methodName);
    var args = pathArgs.slice();
    // Missing trailing arguments are left out; the server binds them as null.
    while (args.length && args[args.length - 1] === undefined) args.pop();
    args.forEach(function (a) {
      url += "/" + segment(a);
    });
    return url;
  };

  // One body argument is sent as it is; several go in "_parameters".
  DSRestConnection.prototype.body = function (bodyArgs) {
    var args = bodyArgs.slice();
    while (args.length && args[args.length - 1] === undefined) args.pop();
    if (args.length === 0) return undefined;
    if (args.length === 1) return JSON.stringify(args[0] === undefined ? null : args[0]);
    return JSON.stringify({ _parameters: args.map(function (a) { return a === undefined ? null : a; }) });
  };

  // Resolves with {status, ok, sessionId, json, text, result, error}; rejects
  // only when the server cannot be reached.
  DSRestConnection.prototype.call = function (verb, className, methodName, pathArgs, bodyArgs) {
    var self = this;
    var url = this.url(className, methodName, pathArgs || []);
    var body = this.body(bodyArgs || []);

    function send(retryOnExpiry) {
      var headers = { Accept: "application/json" };
      if (body !== undefined) headers["Content-Type"] = "application/json";
      if (self.sessionId) headers.Pragma = SESSION_KEY + self.sessionId;
      return self.fetch(url, { method: verb, headers: headers, body: body, cache: "no-store" }).then(function (res) {
        return res.text().then(function (text) {
          var json = null;
          try {
            json = text ? JSON.parse(text) : null;
          } catch (e) {
            json = null;
          }
          var pragma = parsePragma(res.headers.get("Pragma"));
          if (pragma) {
            self.sessionId = pragma.id;
            self.sessionExpiresMs = pragma.expiresMs;
          }
          // An expired session is forgotten and the call made once more
          // without it: the refused call ran nothing on the server.
          if (res.status === 403 && json && json.SessionExpired !== undefined) {
            self.sessionId = null;
            if (retryOnExpiry) return send(false);
          }
          return {
            status: res.status,
            ok: res.ok,
            sessionId: self.sessionId,
            json: json,
            text: text,
            result: json && Array.isArray(json.result) ? json.result[0] : undefined,
            error: json && json.error !== undefined ? json.error : undefined
          };
        });
      });
    }
    return send(true);
  };

  global.DSRestConnection = DSRestConnection;
})(typeof window !== "undefined" ? window : globalThis);
