// Arrow keys move the focus between the options of a radio group (the node
// list, the mode switch, the plans); Space or Enter chooses, as on any button.
export function moveFocusInGroup(event: KeyboardEvent): void {
  const forward = event.key === "ArrowDown" || event.key === "ArrowRight";
  const backward = event.key === "ArrowUp" || event.key === "ArrowLeft";
  if (!forward && !backward) return;
  const group = event.currentTarget as HTMLElement;
  const options = [...group.querySelectorAll<HTMLElement>('[role="radio"]')];
  if (options.length === 0) return;
  const at = options.indexOf(document.activeElement as HTMLElement);
  const next = at < 0 ? 0 : (at + (forward ? 1 : -1) + options.length) % options.length;
  options[next].focus();
  event.preventDefault();
}
