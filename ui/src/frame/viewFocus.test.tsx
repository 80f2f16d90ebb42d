import { describe, expect, it } from "vitest";
import { focusView } from "./viewFocus";

describe("focusView", () => {
  it("skips the choices a radio group took out of the tab order and lands on the marked one", () => {
    document.body.innerHTML = `
      <div class="view">
        <div role="radiogroup">
          <button role="radio" aria-checked="false" tabindex="-1">Auto</button>
          <button role="radio" aria-checked="true" tabindex="0">High</button>
        </div>
        <button>Done</button>
      </div>`;
    focusView(document.querySelector<HTMLElement>(".view")!);
    expect(document.activeElement?.textContent).toBe("High");
  });
});
