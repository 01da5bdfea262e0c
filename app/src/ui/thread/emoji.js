// The emoji sheet's categories, the short names offered after ":" and the emoticons replaced by
// their emoji when a space follows them.

export const QUICK_REACTIONS = Object.freeze(['❤️', '👍', '👎', '😂', '😮', '😢', '🙏', '🔥']);

const split = (text) => Object.freeze(text.trim().split(/\s+/));

// Category name -> emoji, in the order the tabs show them ("recent" comes from the settings).
export const EMOJI_CATEGORIES = Object.freeze([
  ['SMILEYS', split('😀 😃 😄 😁 😆 😅 😂 🤣 😊 😇 🙂 🙃 😉 😌 😍 🥰 😘 😗 😋 😛 😜 🤪 😝 🤑 🤗 🤭 🤫 🤔 🤐 🤨 😐 😑 😶 😏 😒 🙄 😬 😮 😯 😲 😳 🥺 😦 😧 😨 😰 😥 😢 😭 😱 😖 😣 😞 😓 😩 😫 🥱 😤 😡 😠 🤬 😈 💀 🤡 👻 👽 🤖 😎 🤓 🧐 😴 🤤 😷 🤒 🤕 🤢 🤮 🥳 🥴 🥶 🥵')],
  ['GESTURES', split('👍 👎 👌 🤌 ✌️ 🤞 🤟 🤘 🤙 👈 👉 👆 👇 ☝️ ✋ 🤚 🖐️ 🖖 👋 👏 🙌 👐 🤲 🙏 🤝 💪 ✍️ 🫶 👀 🧠 👂 👃 🦶 🦵 🤷 🤦 🙋 🙇 🙆 🙅')],
  ['HEARTS & SYMBOLS', split('❤️ 🧡 💛 💚 💙 💜 🖤 🤍 🤎 💔 ❣️ 💕 💞 💓 💗 💖 💘 💝 💯 ✨ ⭐ 🌟 💫 ⚡ 💥 💢 💤 ✅ ❌ ❓ ❗ ⚠️ ♻️ 🔞 🆗 🆒 🆕 🔴 🟢 🔵 ⬛ ⬜ ➕ ➖ ✖️ ➗ ♾️ 💲 ©️ ®️ ™️')],
  ['ANIMALS & NATURE', split('🐶 🐱 🐭 🐹 🐰 🦊 🐻 🐼 🐨 🐯 🦁 🐮 🐷 🐸 🐵 🙈 🙉 🙊 🐔 🐧 🐦 🦆 🦉 🐺 🐴 🦄 🐝 🐛 🦋 🐌 🐞 🐢 🐍 🐙 🦀 🐬 🐳 🦈 🐊 🌵 🌲 🌳 🌴 🌱 🌿 🍀 🍁 🍄 🌷 🌹 🌻 🌸 🌞 🌝 🌙 🌍 🔥 🌈 ☀️ ⛅ 🌧️ ❄️ 🌊')],
  ['FOOD & DRINK', split('🍏 🍎 🍐 🍊 🍋 🍌 🍉 🍇 🍓 🫐 🍒 🍑 🥭 🍍 🥥 🥝 🍅 🥑 🥦 🌽 🥕 🧄 🥔 🍞 🥐 🥨 🧀 🥚 🍳 🥓 🍔 🍟 🍕 🌭 🌮 🌯 🍜 🍝 🍣 🍱 🍦 🍩 🍪 🎂 🍰 🍫 🍿 ☕ 🍵 🍺 🍻 🍷 🥂 🍸 🍹 🥤')],
  ['ACTIVITIES', split('⚽ 🏀 🏈 ⚾ 🎾 🏐 🏉 🎱 🏓 🏸 🥊 🥋 ⛳ 🎣 🎿 🛹 🏆 🥇 🥈 🥉 🏅 🎖️ 🎗️ 🎫 🎟️ 🎭 🎨 🎬 🎤 🎧 🎼 🎹 🥁 🎷 🎺 🎸 🎻 🎲 ♟️ 🎯 🎳 🎮 🎰 🧩 🎉 🎊 🎈 🎁')],
  ['TRAVEL & PLACES', split('🚗 🚕 🚙 🚌 🚎 🏎️ 🚓 🚑 🚒 🚐 🚚 🚜 🛵 🏍️ 🚲 🛴 🚨 🚔 🚍 🚘 🚖 ✈️ 🛫 🛬 🚀 🛸 🚁 ⛵ 🚤 🚢 ⚓ 🚧 ⛽ 🚦 🗺️ 🗽 🗼 🏰 🏯 🏟️ 🎡 🎢 🎠 ⛲ 🏖️ 🏝️ 🏜️ 🌋 ⛰️ 🏔️ 🏕️ 🏠 🏡 🏢 🏥 🏦 🏨 🏪 🏫 ⛪ 🌃 🌉 🌌')],
  ['OBJECTS', split('⌚ 📱 💻 ⌨️ 🖥️ 🖨️ 🖱️ 💾 💿 📷 📸 📹 🎥 📞 ☎️ 📺 📻 🎙️ ⏰ ⌛ ⏳ 📡 🔋 🔌 💡 🔦 🕯️ 🧯 💸 💵 💰 💳 💎 ⚖️ 🔧 🔨 🛠️ ⛏️ 🔩 ⚙️ 🧱 🔫 💣 🔪 🛡️ 🚬 🔮 💊 💉 🧬 🔬 🔭 🧹 🧻 🚽 🛁 🔑 🗝️ 🚪 🛏️ 🧸 🎀 📦 📫 📝 📁 📅 📌 📎 ✂️ 🔒 🔓')],
]);

// Short names offered after ":" (180).
export const SHORT_NAMES = Object.freeze(
  Object.fromEntries(
    `smile 😄 smiley 😃 grin 😁 grinning 😀 laughing 😆 sweat_smile 😅 joy 😂 rofl 🤣 blush 😊 innocent 😇
slight_smile 🙂 upside_down 🙃 wink 😉 relieved 😌 heart_eyes 😍 smiling_face_with_hearts 🥰 kissing_heart 😘 kissing 😗 yum 😋 stuck_out_tongue 😛
stuck_out_tongue_winking_eye 😜 zany 🤪 money_mouth 🤑 hugs 🤗 hand_over_mouth 🤭 shush 🤫 thinking 🤔 zipper_mouth 🤐 raised_eyebrow 🤨 neutral_face 😐
expressionless 😑 no_mouth 😶 smirk 😏 unamused 😒 roll_eyes 🙄 grimacing 😬 open_mouth 😮 hushed 😯 astonished 😲 flushed 😳
pleading 🥺 frowning 😦 anguished 😧 fearful 😨 cold_sweat 😰 disappointed_relieved 😥 cry 😢 sob 😭 scream 😱 confounded 😖
persevere 😣 disappointed 😞 sweat 😓 weary 😩 tired_face 😫 yawn 🥱 triumph 😤 rage 😡 angry 😠 cursing 🤬
smiling_imp 😈 skull 💀 clown 🤡 ghost 👻 alien 👽 robot 🤖 sunglasses 😎 nerd 🤓 monocle 🧐 sleeping 😴
drooling 🤤 mask 😷 thermometer_face 🤒 head_bandage 🤕 nauseated 🤢 vomiting 🤮 partying 🥳 woozy 🥴 cold_face 🥶 hot_face 🥵
thumbsup 👍 +1 👍 thumbsdown 👎 -1 👎 ok_hand 👌 v ✌️ crossed_fingers 🤞 love_you 🤟 metal 🤘 call_me 🤙
point_left 👈 point_right 👉 point_up 👆 point_down 👇 raised_hand ✋ wave 👋 clap 👏 raised_hands 🙌 open_hands 👐 pray 🙏
handshake 🤝 muscle 💪 writing_hand ✍️ eyes 👀 brain 🧠 shrug 🤷 facepalm 🤦 bow 🙇 heart ❤️ orange_heart 🧡
yellow_heart 💛 green_heart 💚 blue_heart 💙 purple_heart 💜 black_heart 🖤 white_heart 🤍 broken_heart 💔 two_hearts 💕 sparkling_heart 💖 cupid 💘
100 💯 sparkles ✨ star ⭐ star2 🌟 dizzy 💫 zap ⚡ boom 💥 anger 💢 zzz 💤 white_check_mark ✅
x ❌ question ❓ exclamation ❗ warning ⚠️ recycle ♻️ ok 🆗 cool 🆒 new 🆕 red_circle 🔴 dog 🐶
cat 🐱 mouse 🐭 rabbit 🐰 fox 🦊 bear 🐻 panda 🐼 koala 🐨 tiger 🐯 lion 🦁 cow 🐮
pig 🐷 frog 🐸 monkey 🐵 see_no_evil 🙈 hear_no_evil 🙉 speak_no_evil 🙊 chicken 🐔 penguin 🐧 owl 🦉 wolf 🐺
unicorn 🦄 bee 🐝 bug 🐛 butterfly 🦋 snail 🐌 turtle 🐢 snake 🐍 octopus 🐙 whale 🐳 shark 🦈
cactus 🌵 evergreen_tree 🌲 palm_tree 🌴 seedling 🌱 four_leaf_clover 🍀 mushroom 🍄 rose 🌹 sunflower 🌻 sunny ☀️ fire 🔥
rainbow 🌈 snowflake ❄️ ocean 🌊 apple 🍎 banana 🍌 watermelon 🍉 strawberry 🍓 avocado 🥑 pizza 🍕 hamburger 🍔
fries 🍟 taco 🌮 ramen 🍜 sushi 🍣 cookie 🍪 cake 🍰 birthday 🎂 coffee ☕ beer 🍺 beers 🍻
wine_glass 🍷 champagne 🥂 cocktail 🍸 soccer ⚽ basketball 🏀 trophy 🏆 medal 🏅 art 🎨 microphone 🎤 headphones 🎧
guitar 🎸 video_game 🎮 dart 🎯 tada 🎉 confetti_ball 🎊 balloon 🎈 gift 🎁 car 🚗 rocket 🚀 airplane ✈️
house 🏠 phone 📱 computer 💻 bulb 💡 moneybag 💰 gem 💎 wrench 🔧 hammer 🔨 key 🔑 lock 🔒`
      .trim()
      .split(/\n/)
      .flatMap((line) => {
        const parts = line.trim().split(/\s+/);
        const out = [];
        for (let i = 0; i + 1 < parts.length; i += 2) out.push([parts[i], parts[i + 1]]);
        return out;
      })
      .slice(0, 180),
  ),
);

// Emoticons replaced by their emoji when a space is typed after them (36).
export const EMOTICONS = Object.freeze({
  ':)': '🙂',
  ':-)': '🙂',
  '(:': '🙂',
  ':D': '😄',
  ':-D': '😄',
  'xD': '😆',
  'XD': '😆',
  ';)': '😉',
  ';-)': '😉',
  ':(': '🙁',
  ':-(': '🙁',
  ":'(": '😢',
  ':P': '😛',
  ':-P': '😛',
  ':p': '😛',
  ';P': '😜',
  ':O': '😮',
  ':-O': '😮',
  ':o': '😮',
  ':|': '😐',
  ':-|': '😐',
  ':/': '😕',
  ':-/': '😕',
  'B-)': '😎',
  '8-)': '😎',
  '<3': '❤️',
  '</3': '💔',
  ':*': '😘',
  ':-*': '😘',
  '>:(': '😠',
  ':@': '😡',
  'o_O': '😳',
  'O_o': '😳',
  '^_^': '😊',
  '-_-': '😑',
  ':$': '😳',
});
