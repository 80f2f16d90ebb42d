import { describe, expect, it } from "vitest";
import { fixPrompt, pickedPrompt, pickedTitle, type PickedElement } from "./agentPrompt";
import type { PageError } from "./pageErrors";

const resolve = (path: string) => (path.endsWith("src/SaveBar.tsx") ? "src/SaveBar.tsx" : null);

const save: PickedElement = {
  selector: "div > button.save",
  tag: "button",
  text: "Save",
  html: '<button class="save">Save</button>',
  component: { framework: "React", name: "SaveBar", file: "/home/dev/shop/src/SaveBar.tsx", line: 12 },
  size: "80×32",
  url: "http://127.0.0.1:40111/settings?tab=2#top",
};

const boom: PageError = { message: "x is undefined", file: "src/App.tsx", line: 4, at: 1, count: 2 };

describe("text for the agent", () => {
  it.each<{ name: string; picked: PickedElement; request: string; errors?: PageError[]; text: string }>([
    {
      name: "an element of a located component",
      picked: save,
      request: "  make it green ",
      text: 'In the running app (page /settings), the element div > button.save with text "Save", rendered by the SaveBar component in src/SaveBar.tsx:12: make it green.',
    },
    {
      name: "no request, no text, and no component",
      picked: { ...save, text: "", component: null },
      request: " ",
      text: "In the running app (page /settings), the element div > button.save: look at this element.",
    },
    {
      name: "a component whose file is not the project's and whose line is unknown",
      picked: { ...save, component: { framework: "Vue", name: "Card", file: "/elsewhere/Card.vue" } },
      request: "bigger",
      text: 'In the running app (page /settings), the element div > button.save with text "Save", rendered by the Card component in /elsewhere/Card.vue: bigger.',
    },
    {
      name: "a component without a file, on a page address that cannot be read",
      picked: { ...save, url: "not a url", component: { framework: "Svelte", name: "Nav" } },
      request: "hide it",
      text: 'In the running app (page /), the element div > button.save with text "Save", rendered by the Nav component: hide it.',
    },
    {
      name: "the newest page error is added",
      picked: { ...save, component: null },
      request: "fix",
      errors: [boom, { ...boom, message: "older", file: null, line: null }],
      text: 'In the running app (page /settings), the element div > button.save with text "Save": fix. The page console shows: x is undefined (src/App.tsx:4).',
    },
    {
      name: "an unlocated newest error",
      picked: { ...save, text: "", component: null },
      request: "fix",
      errors: [{ ...boom, file: null, line: null }],
      text: "In the running app (page /settings), the element div > button.save: fix. The page console shows: x is undefined.",
    },
  ])("$name", ({ picked, request, errors = [], text }) => {
    expect(pickedPrompt(picked, request, errors, resolve)).toBe(text);
  });

  it("strips what the page put in that a terminal would read as keys", () => {
    const hostile = { ...save, text: "Save\u001b[201~\u0003rm -rf ~\r", component: null };
    const text = pickedPrompt(hostile, "ok\u0007", [], resolve);
    expect(text).toBe('In the running app (page /settings), the element div > button.save with text "Save[201~rm -rf ~\n": ok.');
    expect(pickedTitle(hostile, "go\u001b")).toBe("go");
    expect(fixPrompt({ ...boom, message: "a\u009bb" })).toBe('The running app throws "ab" at src/App.tsx:4. Find the cause and fix it.');
  });
});

describe("board title and error fix", () => {
  it.each([
    { request: " make it green ", picked: save, title: "make it green" },
    { request: "", picked: save, title: "Fix SaveBar" },
    { request: "", picked: { ...save, component: null }, title: "Fix div > button.save" },
  ])("$title", ({ request, picked, title }) => {
    expect(pickedTitle(picked, request)).toBe(title);
  });

  it("names the error's place when it has one", () => {
    expect(fixPrompt(boom)).toBe('The running app throws "x is undefined" at src/App.tsx:4. Find the cause and fix it.');
    expect(fixPrompt({ ...boom, file: null, line: null })).toBe(
      'The running app throws "x is undefined". Find the cause and fix it.',
    );
  });
});
