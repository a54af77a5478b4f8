// Builds page elements. Every text goes in through textContent and every other value
// through a property or a style, so nothing that came from a server or a game is
// ever read as mark-up.
//
//   _el('button', { className: 'x', text: 'Позже', on: { click: fn } }, child, ...)
//
// Props: className, id, text, title, type, alt, src, style (an object of style
// properties), data (an object of data-* values), aria (an object of aria-* values,
// plus role), on (an object of event handlers); children are elements or texts (texts
// become text nodes).
function _el(tag, props = {}, ...children) {
  const el = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (value === undefined) continue;
    if (key === 'text') el.textContent = _plainText(value);
    else if (key === 'style') Object.assign(el.style, value);
    else if (key === 'data') Object.assign(el.dataset, value);
    else if (key === 'aria') {
      for (const [name, v] of Object.entries(value)) el.setAttribute(name === 'role' ? 'role' : 'aria-' + name, _plainText(v));
    }
    else if (key === 'on') for (const [event, handler] of Object.entries(value)) el.addEventListener(event, handler);
    else el[key] = value;
  }
  for (const child of children) {
    if (child === null || child === undefined || child === false) continue;
    el.append(typeof child === 'string' ? document.createTextNode(child) : child);
  }
  return el;
}
