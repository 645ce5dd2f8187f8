// Compiled (never run) by the tests: the declarations in use, as a web app would use them.
import type { AudioOutput, CallAction, OpenedLink, Ring, UpdateStatus } from "../murra.d.ts";

export async function example(): Promise<void> {
  const murra = window.murra;
  if (!murra) return;
  await murra.invoke("incoming_call", { call: { id: "c1", caller: "Ada", line: "Sales" } });
  await murra.invoke("incoming_call", { call: ["c1", "Ada", "Sales"] });
  const outputs: AudioOutput[] = await murra.invoke("audio_outputs");
  const headset = outputs.find((output) => !output.default);
  const ring: Ring = { outputs: headset ? ["default", headset.id] : "all", volume: 0.5 };
  await murra.invoke("incoming_call", { call: ["c2", "Bo", "Support"], ring });
  await murra.invoke("incoming_call", { call: ["c2", "Bo", "Support"], ring: null });
  await murra.invoke("incoming_call", { call: ["c3", "Cy", "Sales"], ring: { outputs: "all" } });
  window.addEventListener("murra:audio-outputs", () => murra.invoke("audio_outputs"));
  await murra.invoke("stop_ringing", { id: "c1" });
  await murra.invoke("show_notification", {
    note: { id: "n1", title: "Voicemail", body: "From Ada", path: "/voicemail/1" },
  });
  const path: string | null = await murra.invoke("opened_notification");
  const status: UpdateStatus = await murra.invoke("update_status", {});
  if (status.ready !== null && path === null) await murra.invoke("update_restart");
  await murra.invoke("plugin:window|set_theme", { value: "light" });
  await murra.invoke("plugin:window|set_theme");
  window.addEventListener("murra:opened", (event: Event) => void event.type);
  window.addEventListener("murra:update", () => murra.invoke("update_status"));
  window.addEventListener("murra:link", async () => {
    const link: OpenedLink | null = await murra.invoke("opened_link");
    if (link?.kind === "call") void (link.number + (link.extension ?? ""));
    else if (link) void link.path;
  });
  window.addEventListener("murra:call-action", async () => {
    const action: CallAction | null = await murra.invoke("call_action");
    if (action?.action === "decline") await murra.invoke("stop_ringing", { id: action.id });
  });

  await murra.invoke("set_badge", { count: 3 });
  await murra.invoke("set_badge", { count: null });
  await navigator.setAppBadge(3);
  await navigator.setAppBadge();
  await navigator.clearAppBadge();

  // @ts-expect-error: no such command
  await murra.invoke("ring_twice");
  // @ts-expect-error: the call is required
  await murra.invoke("incoming_call");
  // @ts-expect-error: a ring's outputs are ids or "all"
  await murra.invoke("incoming_call", { call: ["c4", "Di", "x"], ring: { outputs: "some" } });
  // @ts-expect-error: a record's fields are strings
  await murra.invoke("stop_ringing", { id: 5 });
  // @ts-expect-error: the count is required (null for the flag)
  await murra.invoke("set_badge", {});
  // @ts-expect-error: the theme is light, dark or the system's
  await murra.invoke("plugin:window|set_theme", { value: "blue" });
  // @ts-expect-error: window.murra cannot be replaced
  window.murra = undefined;
}
