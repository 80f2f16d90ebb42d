import { ConfirmButton as SharedConfirm } from "../../frame/controls";

/** The frame's two-click button in this view's look. */
export function ConfirmButton(props: Omit<Parameters<typeof SharedConfirm>[0], "armedClassName">) {
  const base = props.className ?? "button small quiet";
  return <SharedConfirm {...props} className={base} armedClassName={`${base} changes-armed`} />;
}
