// The panel: every deck of the server on one page, kept current by the WebSocket stream of
// /api/events, driven through the JSON API (docs/serve-json.md). No build step, no library.
"use strict";

// The shuttle lever's notches, in times play; the sign gives the direction.
const SHUTTLE_SPEEDS = [0, 0.5, 1, 2, 4, 8, 16, 32];
// A press on record arms it; a second within this time records.
const RECORD_ARMED_MS = 3000;
const RECONNECT_MS = 1000;

const cards = new Map();
let token = sessionStorage.getItem("machctl-token") || "";

// A token in the address (#token=...) is taken and removed from it, so that it is not kept in
// the history or shown to whoever looks at the screen.
(function takeTokenFromAddress() {
  const match = /(?:^|[#&])token=([^&]+)/.exec(location.hash);
  if (match) {
    token = decodeURIComponent(match[1]);
    sessionStorage.setItem("machctl-token", token);
    history.replaceState(null, "", location.pathname + location.search);
  }
})();

function headers() {
  const list = { "Content-Type": "application/json" };
  if (token) {
    list.Authorization = "Bearer " + token;
  }
  return list;
}

function say(text) {
  document.getElementById("message").textContent = text;
}

function askForToken() {
  const form = document.getElementById("token");
  form.hidden = false;
  document.getElementById("token-text").focus();
}

async function api(method, path, body) {
  const response = await fetch(path, {
    method,
    headers: headers(),
    body: body === undefined ? undefined : JSON.stringify(body),
    cache: "no-store",
  });
  let answer = {};
  try {
    answer = await response.json();
  } catch (error) {
    answer = { ok: false, message: "the server's answer is no JSON (" + response.status + ")" };
  }
  if (response.status === 401) {
    askForToken();
  }
  return answer;
}

function timecodeText(timecode) {
  return timecode ? timecode.text : "--:--:--:--";
}

function speedText(percent) {
  if (percent === 0 || percent === undefined) {
    return "";
  }
  return (percent / 100).toLocaleString(undefined, { maximumFractionDigits: 2 }) + "\u00d7";
}

function words(snake) {
  return snake ? snake.replace(/_/g, " ") : "";
}

// A failed command's words, from the API's object.
function failureText(answer) {
  return answer.reason || answer.usage_error || answer.message || "failed";
}

function makeCard(view) {
  const card = document.getElementById("deck-card").content.firstElementChild.cloneNode(true);
  card.dataset.deck = view.name;
  card.querySelector(".name").textContent = view.name;
  const outcome = card.querySelector(".outcome");

  async function send(command, body, label) {
    outcome.classList.remove("failed");
    outcome.textContent = label + "\u2026";
    const answer = await api("POST", "/api/decks/" + encodeURIComponent(view.name) + "/" + command,
                             body);
    outcome.textContent = answer.ok ? label + ": done" : label + ": " + failureText(answer);
    outcome.classList.toggle("failed", !answer.ok);
  }

  let armed = 0;
  for (const button of card.querySelectorAll("[data-command]")) {
    button.addEventListener("click", () => {
      const command = button.dataset.command;
      if (command === "record") {
        if (Date.now() - armed > RECORD_ARMED_MS) {
          armed = Date.now();
          button.classList.add("armed");
          outcome.textContent = "press record again to record";
          setTimeout(() => button.classList.remove("armed"), RECORD_ARMED_MS);
          return;
        }
        armed = 0;
        button.classList.remove("armed");
      }
      send(command, undefined, button.title.replace(/ \(.*\)$/, "").toLowerCase());
    });
  }
  for (const button of card.querySelectorAll("[data-jog]")) {
    const frames = Number(button.dataset.jog);
    button.addEventListener("click", () => send("jog", { frames }, "jog " + button.textContent));
  }
  const lever = card.querySelector(".shuttle-control");
  const leverText = card.querySelector(".shuttle-speed");
  lever.addEventListener("input", () => {
    const notch = Number(lever.value);
    const speed = Math.sign(notch) * SHUTTLE_SPEEDS[Math.abs(notch)];
    leverText.textContent = speed + "\u00d7";
  });
  lever.addEventListener("change", () => {
    const notch = Number(lever.value);
    const speed = Math.sign(notch) * SHUTTLE_SPEEDS[Math.abs(notch)];
    send("shuttle", { speed }, "shuttle " + speed + "\u00d7");
  });
  card.querySelector(".cue").addEventListener("submit", (event) => {
    event.preventDefault();
    const time = card.querySelector(".cue-time").value.trim();
    send("cue", { timecode: time }, "cue " + time);
  });
  return card;
}

function card(view) {
  let found = cards.get(view.name);
  if (!found) {
    found = makeCard(view);
    cards.set(view.name, found);
    document.getElementById("decks").appendChild(found);
  }
  return found;
}

function showLine(element, line, reason) {
  element.dataset.line = line;
  element.querySelector(".line").textContent = line;
  element.querySelector(".reason").textContent =
      line === "lost" || line === "absent" ? reason || "" : "";
  const usable = line === "answering";
  for (const control of element.querySelectorAll("button, input")) {
    control.disabled = !usable;
  }
}

function showState(element, state, speedPercent) {
  element.querySelector(".state").textContent = words(state);
  element.querySelector(".speed").textContent = speedText(speedPercent);
}

// The whole deck, as GET /api/decks and the stream's "deck" messages give it.
function showDeck(view) {
  const element = card(view);
  element.querySelector(".model").textContent = view.model || "";
  element.querySelector(".timecode").textContent = timecodeText(view.timecode);
  element.querySelector(".tape").textContent =
      view.tape === null ? "" : view.tape ? "tape in" : "no tape";
  element.querySelector(".remote").textContent = view.remote === false ? "LOCAL" : "";
  showState(element, view.state, view.speed_percent);
  showLine(element, view.line, view.line_reason);
}

function take(message) {
  const element = cards.get(message.deck);
  if (message.type === "deck") {
    showDeck(message.view);
    return;
  }
  if (!element) {
    return;
  }
  switch (message.type) {
    case "frame":
      element.querySelector(".timecode").textContent = timecodeText(message.timecode);
      element.querySelector(".speed").textContent = speedText(message.speed_percent);
      break;
    case "transport":
    case "servo_lock":
      showState(element, message.state, message.speed_percent);
      break;
    case "tape":
      element.querySelector(".tape").textContent = message.on ? "tape in" : "no tape";
      showState(element, message.state, message.speed_percent);
      break;
    case "remote":
      element.querySelector(".remote").textContent = message.on ? "" : "LOCAL";
      break;
    case "line_lost":
    case "line_back":
      showLine(element, message.line, message.line_reason);
      break;
    default:
      break;
  }
}

function showStream(state) {
  const badge = document.getElementById("stream");
  badge.dataset.state = state;
  badge.textContent = state === "open" ? "live" : state;
}

function connect() {
  const scheme = location.protocol === "https:" ? "wss:" : "ws:";
  const query = token ? "?access_token=" + encodeURIComponent(token) : "";
  const socket = new WebSocket(scheme + "//" + location.host + "/api/events" + query);
  showStream("connecting");
  socket.addEventListener("open", () => {
    showStream("open");
    socket.send(JSON.stringify({ subscribe: "*" }));
  });
  socket.addEventListener("message", (event) => {
    let message;
    try {
      message = JSON.parse(event.data);
    } catch (error) {
      return;
    }
    if (message.type === "error") {
      say(message.message);
      return;
    }
    take(message);
  });
  socket.addEventListener("close", () => {
    showStream("closed");
    setTimeout(start, RECONNECT_MS);
  });
}

async function start() {
  let answer;
  try {
    answer = await api("GET", "/api/decks");
  } catch (error) {
    showStream("closed");
    say("the server does not answer");
    setTimeout(start, RECONNECT_MS);
    return;
  }
  if (!answer.ok) {
    say(answer.message || "the server refused");
    return;
  }
  say("");
  document.getElementById("token").hidden = true;
  answer.decks.forEach(showDeck);
  connect();
}

document.getElementById("token").addEventListener("submit", (event) => {
  event.preventDefault();
  token = document.getElementById("token-text").value.trim();
  sessionStorage.setItem("machctl-token", token);
  start();
});

start();
